/*
 * Builds a file's identity from a statx call, using the result mask to see which times the file
 * system supplied.
 */
#include "src/platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace corvanta::platform {

IoResult<FileIdentity> file_identity_from_statx(const struct ::statx& st) {
  if (!(st.stx_mask & STATX_MTIME)) return io_fail(IoError{ENODATA, "modification time not reported"});
  FileIdentity identity;
  identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  identity.inode = st.stx_ino;
  identity.size = st.stx_size;
  identity.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
  if (st.stx_mask & STATX_BTIME) identity.created = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  return identity;
}

IoResult<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
  struct ::statx st;
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0) {
    // A link whose target is missing also ends here, since links are followed. A path below a
    // regular file gives ENOTDIR and stays an error.
    if (errno == ENOENT) return std::nullopt;
    return io_last();
  }
  return TRY(file_identity_from_statx(st));
}

}  // namespace corvanta::platform
