#pragma once
// A shared library opened at run time, closed with its owner. Sound works
// without libasound or libopus at build time: a missing library only turns
// the sound of a host off.

#include <string>

#include "core/base/expected.hpp"

namespace corvanta::viewer::audio {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // `flags` are dlopen's (RTLD_LAZY, RTLD_NOW); the error is dlerror's text.
  static Expected<DynamicLibrary, std::string> open(const std::string& name, int flags);

  // Looks a symbol up; the error is dlerror's text.
  Expected<void*, std::string> symbol(const char* name) const;

  template <typename Fn>
  Expected<void, std::string> resolve(Fn& out, const char* name) const {
    auto found = symbol(name);
    if (!found) return std::unexpected(std::move(found).error());
    out = reinterpret_cast<Fn>(*found);
    return {};
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace corvanta::viewer::audio
