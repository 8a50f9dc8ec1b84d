/*
 * Lists the processes whose recorded parent is this one and gives each a GLib child watch. The
 * list is a snapshot taken while processes come and go, so entries that vanish or cannot be read
 * are skipped, and a /proc that cannot be opened gives an empty list.
 */
#include "src/platform/process/inherited_children.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/owned_fd.hpp"
#include "src/helper/identity/proc_text.hpp"

namespace corvanta::platform {
namespace {

constexpr size_t kStatLimit = 4096;

// The whole name must be a positive number: "123" gives 123, while "self", "12a" and "0" give
// nothing.
std::optional<pid_t> pid_of_entry(std::string_view name) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  OwnedFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return children;
  // The directory stream takes over the descriptor it is given, so it gets a duplicate and the
  // original stays open for reading the stat files.
  const int copy = ::dup(proc.get());
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!listing) {
    if (copy >= 0) ::close(copy);
    return children;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::optional<pid_t> pid = pid_of_entry(entry->d_name);
    if (!pid) continue;
    const std::string stat_name = std::string(entry->d_name) + "/stat";
    auto text = helper::identity::read_proc_file(proc.get(), stat_name.c_str(), kStatLimit);
    if (!text) continue;  // ended meanwhile, or no child of ours
    auto stat = helper::identity::parse_proc_stat(*text);
    // An ended child that nobody has reaped still has its stat entry, so it is listed as well.
    if (stat && stat->parent_pid == static_cast<uint32_t>(self)) children.push_back(*pid);
  }
  ::closedir(listing);
  return children;
}

void reap_inherited_children() {
  for (pid_t child : own_children()) {
    // GLib waits for this pid alone once it ends; the status says nothing to us.
    g_child_watch_add(child, [](GPid, gint, gpointer) {}, nullptr);
  }
}

}  // namespace corvanta::platform
