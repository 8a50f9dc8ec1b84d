// Installing the pending update: proven once more under the store lock (the
// gate still open, the installation unchanged, the fresh feed offering exactly
// this release, the stored package still the downloaded one), then committed
// and handed to the system's package manager.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>

#include "core/base/hex.hpp"
#include "core/update/package_metadata.hpp"
#include "core/update/release_rules.hpp"
#include "src/update/package_inspection.hpp"
#include "src/update/update_transport.hpp"
#include "src/update/updater.hpp"

namespace corvanta::update {
namespace {

std::string random_hex(size_t bytes) {
  std::random_device device;
  std::string out;
  out.reserve(2 * bytes);
  for (size_t i = 0; i < bytes; ++i) hex::append_byte(out, static_cast<uint8_t>(device() & 0xFF));
  return out;
}

// A read-only copy of the sealed snapshot in a fresh 0700 directory of the
// store, under the package's own name (the installer judges the type by it).
// The installer opens it later, by name, as root: unlike the store file no
// other program can have put other bytes at that name since it was proven.
class PrivateCopy {
 public:
  static Expected<PrivateCopy, UpdateError> make(const UpdateDir& dir, const Release& release, int snapshot) {
    PrivateCopy copy;
    copy.store_ = &dir;
    copy.directory_name_ = std::string(kInstallDirPrefix) + random_hex(16);
    copy.file_name_ = package_file_name(release);
    if (::mkdirat(dir.directory.get(), copy.directory_name_.c_str(), 0700) != 0)
      return std::unexpected(UpdateError::Kind::PrivateStorage);
    copy.made_ = true;
    copy.directory_ = OwnedFd(::openat(dir.directory.get(), copy.directory_name_.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Held (through every duplicate) until the installation is over, so the
    // store's cleanup can tell this directory from one a crash left behind.
    // The store lock is held here: no cleanup can look before it is taken.
    if (!copy.directory_ || ::fchmod(copy.directory_.get(), 0700) != 0 ||
        ::flock(copy.directory_.get(), LOCK_EX | LOCK_NB) != 0)
      return std::unexpected(UpdateError::Kind::PrivateStorage);
    if (!copy.write(snapshot, release.artifact.size)) return std::unexpected(UpdateError::Kind::PrivateStorage);
    OwnedFd check(
        ::openat(copy.directory_.get(), copy.file_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!check) return std::unexpected(UpdateError::Kind::PrivateStorage);
    Sha256 digest = TRY(package_digest(check.get(), release.artifact.size));
    if (digest != release.artifact.sha256) return std::unexpected(UpdateError(ArtifactError::hash()));
    copy.file_ = std::move(check);
    return copy;
  }

  PrivateCopy() = default;
  PrivateCopy(PrivateCopy&& other) noexcept { *this = std::move(other); }
  PrivateCopy& operator=(PrivateCopy&& other) noexcept {
    remove();
    store_ = other.store_;
    directory_name_ = std::move(other.directory_name_);
    file_name_ = std::move(other.file_name_);
    directory_ = std::move(other.directory_);
    file_ = std::move(other.file_);
    made_ = std::exchange(other.made_, false);
    return *this;
  }
  ~PrivateCopy() { remove(); }

  std::string path() const { return proc_fd_path(directory_.get()) + "/" + file_name_; }
  // The descriptors that keep `path` reachable and its bytes in place.
  std::vector<OwnedFd> hold() {
    std::vector<OwnedFd> held;
    held.emplace_back(::fcntl(directory_.get(), F_DUPFD_CLOEXEC, 0));
    held.emplace_back(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
    return held;
  }

 private:
  bool write(int snapshot, uint64_t size) {
    OwnedFd out(::openat(directory_.get(), file_name_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!out) return false;
    std::array<char, 65536> buffer;
    uint64_t offset = 0;
    while (offset < size) {
      ssize_t got = ::pread(snapshot, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      for (ssize_t written = 0; written < got;) {
        ssize_t put = ::write(out.get(), buffer.data() + written, static_cast<size_t>(got - written));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += put;
      }
      offset += static_cast<uint64_t>(got);
    }
    return ::fsync(out.get()) == 0 && ::fchmod(out.get(), 0400) == 0;
  }

  void remove() {
    if (!made_) return;
    made_ = false;
    if (directory_) ::unlinkat(directory_.get(), file_name_.c_str(), 0);
    ::unlinkat(store_->directory.get(), directory_name_.c_str(), AT_REMOVEDIR);
    directory_.reset();
    file_.reset();
  }

  const UpdateDir* store_ = nullptr;
  std::string directory_name_;
  std::string file_name_;
  OwnedFd directory_;
  OwnedFd file_;
  bool made_ = false;
};

struct Snapshot {
  InspectedPackage stored;
  OwnedFd sealed;
};

Expected<Snapshot, UpdateError> snapshot_artifact(const Release& release, uint32_t owner, int pending_file) {
  OwnedFd stored_fd(::fcntl(pending_file, F_DUPFD_CLOEXEC, 0));
  if (!stored_fd) return std::unexpected(UpdateError::Kind::PrivateStorage);
  InspectedPackage stored = TRY(inspect_package(std::move(stored_fd), release, owner));
  OwnedFd duplicate(::fcntl(stored.file.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return std::unexpected(UpdateError::Kind::PrivateStorage);
  auto sealed = package_snapshot(std::move(duplicate), stored.size);
  if (!sealed) return std::unexpected(UpdateError::Kind::PrivateStorage);
  OwnedFd sealed_check(::fcntl(sealed->get(), F_DUPFD_CLOEXEC, 0));
  if (!sealed_check) return std::unexpected(UpdateError::Kind::PrivateStorage);
  TRY(inspect_package(std::move(sealed_check), release, owner));
  if (::lseek(sealed->get(), 0, SEEK_SET) != 0) return std::unexpected(UpdateError::Kind::PrivateStorage);
  return Snapshot{std::move(stored), std::move(*sealed)};
}

Expected<void, UpdateError> same_installation(const LocalFacts& first, const LocalFacts& second) {
  if (first.package_generation != second.package_generation || first.app_version != second.app_version)
    return std::unexpected(UpdateError::Kind::Obsolete);
  return {};
}

}  // namespace

Expected<void, ProviderError> Updater::apply() {
  std::optional<PendingUpdate> pending = std::exchange(*pending_.lock_ignoring_poison(), std::nullopt);
  if (!pending) return std::unexpected(IoError::other("no downloaded release"));
  const Release& release = pending->record.release;
  PackageFormat format = release.target.format;

  OwnedFd lock = TRY(lock_update_store(*store_));
  if (auto reason = installer_unavailable_reason(format, paths_.installer))
    return std::unexpected(PackageManagerError{format, reason->second, reason->first});
  LocalFacts first = facts_();
  CancelFlag cancel = provider_->current_cancel_flag();
  FeedFetch fetched = fetch_feed(*client_, *config_, *cancel);

  TRY(pending->gate->status());
  if (pending->record.package_generation != first.package_generation || !(first.app_version < release.artifact.version))
    return std::unexpected(UpdateError::Kind::Obsolete);
  FeedVerdict verdict = check_feed_response(fetched, *config_);
  if (std::holds_alternative<FeedFetchError>(verdict)) return std::unexpected(UpdateError::Kind::RevalidationRequired);
  if (auto* rejected = std::get_if<UpdateError>(&verdict)) return std::unexpected(*rejected);
  const Release& fresh = std::get<Release>(verdict);
  if (fresh != release) return std::unexpected(UpdateError::Kind::Withdrawn);
  TRY(check_release_compatibility(fresh, first));

  Snapshot snapshot = TRY(snapshot_artifact(release, store_->owner, pending->file.get()));
  if (auto matches = check_artifact(fresh.artifact, snapshot.stored.size, snapshot.stored.sha256,
                                    snapshot.stored.version);
      !matches)
    return std::unexpected(UpdateError(matches.error()));
  TRY(pending->gate->status());
  LocalFacts second = facts_();
  TRY(same_installation(first, second));
  TRY(check_release_compatibility(release, second));
  TRY(write_update_file_atomic(*store_, kAttemptFile, write_release(release)));

  InstallRequest request;
  PrivateCopy copy;
  if (format == PackageFormat::arch) {
    request = DescriptorRequest{std::move(snapshot.sealed)};
  } else {
    // The store file is proven once more by name: a swapped one is refused
    // even though the installer is handed the private copy.
    OwnedFd by_name = TRY(open_update_file(*store_, package_file_name(release)));
    InspectedPackage again = TRY(inspect_package(std::move(by_name), release, store_->owner));
    copy = TRY(PrivateCopy::make(*store_, release, snapshot.sealed.get()));
    std::vector<OwnedFd> keep = copy.hold();
    keep.push_back(std::move(again.file));
    request = StorePathRequest{copy.path(), std::move(keep)};
  }
  TRY(pending->gate->commit());
  auto started = start_native_install(std::move(request), format, paths_.installer);
  lock.reset();
  snapshot.sealed.reset();
  if (!started) return std::unexpected(started.error());
  TRY(wait_native_install(std::move(*started)));
  return {};
}

}  // namespace corvanta::update
