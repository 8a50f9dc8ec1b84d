/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner, so that a handle is closed once and loader
 * errors come back as text.
 */
#include "desktop/platform/audio/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace corvanta::viewer::audio {

namespace {
std::string last_dl_error(const char* fallback) {
  // dlerror returns null when nothing failed, and its buffer may be overwritten by later calls, so
  // the text is copied.
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string(fallback);
}
}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // Function pointers resolved from the old library must not be used after this.
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

Expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& name, int flags) {
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), flags);
  if (!handle) return std::unexpected(last_dl_error("cannot open library"));
  return DynamicLibrary(handle);
}

Expected<void*, std::string> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  // The error was cleared first, so text from an earlier failure cannot be taken for this
  // lookup's.
  void* found = ::dlsym(handle_, name);
  // A symbol may legitimately be null; only dlerror tells a failure apart.
  if (const char* text = ::dlerror()) return std::unexpected(std::string(text));
  return found;
}

}  // namespace corvanta::viewer::audio
