/*
 * Carries out the update operations behind the platform interface. A check job shares the `found_`
 * slot with the updater; a download takes the release from there, stores and inspects the package,
 * and registers it as pending with the provider. Work on packages runs under the store lock, and
 * internal errors become text at the public methods. `start_updater` builds the whole, or says why
 * updates are unavailable.
 */
#include "src/update/updater.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "core/update/package_metadata.hpp"
#include "core/update/release_rules.hpp"
#include "src/update/package_inspection.hpp"
#include "src/update/preferences_recovery.hpp"
#include "src/update/update_controller.hpp"
#include "src/update/update_schedule.hpp"
#include "src/update/update_transport.hpp"

namespace corvanta::update {

namespace {

// Drops any value and keeps only success or the error's text.
template <typename T>
Expected<void, std::string> as_text(const Expected<T, ProviderError>& result) {
  if (!result) return std::unexpected(result.error().text());
  return {};
}

// A pending record that cannot be opened or read as a private regular file,
// or that does not decode, would otherwise refuse every later download: it is
// moved aside for a look and the download goes on as if none were pending.
Expected<void, ProviderError> set_aside_unreadable_pending(const UpdateDir& dir) {
  // A missing file is a successful read holding nothing, so it is not unreadable and nothing is
  // moved.
  auto bytes = read_update_file(dir, kPendingFile, kPendingRecordLimit);
  bool unreadable = false;
  if (!bytes) {
    unreadable = true;
  } else if (*bytes) {
    auto record = read_pending_record(**bytes);
    // A record that decodes but has a schema version other than 1 is set aside too.
    unreadable = !record || record->schema_version != 1;
  }
  if (!unreadable) return {};
  // The caller holds the store lock, so no other holder can replace the record between the read
  // and the move.
  auto moved = quarantine_update_file(dir, kPendingFile, kPendingInvalidFile);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

Expected<PendingUpdate, UpdateError> build_pending_update(const Release& release, InspectedPackage inspected,
                                                          const LocalFacts& facts) {
  TRY(check_release_compatibility(release, facts));
  // The release must be strictly newer: with 1.4.0 installed, a 1.4.0 release is already obsolete.
  if (!(facts.app_version < release.artifact.version)) return std::unexpected(UpdateError::Kind::Obsolete);
  // The release's claims are compared with what inspection found in the stored file: size, hash
  // and version.
  auto matches = check_artifact(release.artifact, inspected.size, inspected.sha256, inspected.version);
  if (!matches) return std::unexpected(UpdateError(matches.error()));
  // Owner, device and inode tie the record to the very file that was inspected, not just to its
  // name.
  PendingRecord record{1, release, ArtifactIdentity{inspected.owner, inspected.device, inspected.inode},
                       facts.package_generation};
  return PendingUpdate{std::move(record), std::make_shared<SubmissionGate>(), std::move(inspected.file)};
}

}  // namespace

Updater::Updater(std::unique_ptr<UpdateProvider> provider, std::shared_ptr<const HttpClient> client,
                 std::shared_ptr<const FeedConfig> config, UpdaterPaths paths, UpdateDir store)
    : provider_(std::move(provider)),
      client_(std::move(client)),
      config_(std::move(config)),
      paths_(std::move(paths)),
      store_(std::make_shared<const UpdateDir>(std::move(store))),
      found_(std::make_shared<FoundReleaseSlot>()) {
  // Captures a copy of the marker path from `paths_`, since the parameter `paths` has been moved
  // from. The facts are gathered anew on each call, so a changed installation is noticed.
  facts_ = [marker = paths_.format_marker] { return local_update_facts(marker); };
}

bool Updater::automatic_checks_enabled() { return provider_->jobs()->read_automatic_checks(); }

Expected<void, std::string> Updater::set_automatic_checks(bool enabled) {
  return as_text(provider_->save_automatic_checks(enabled));
}

// False for a missing file and also for one that cannot be read or exceeds the limit.
bool Updater::preferences_saved() {
  auto bytes = read_update_file(*store_, kPreferencesFile, kSmallRecordLimit);
  return bytes && bytes->has_value();
}

ScheduleRecord Updater::read_schedule() { return load_schedule(*store_); }

// Only these two fields are stored; the record's `schema_version` is not passed on.
Expected<void, std::string> Updater::write_schedule(const ScheduleRecord& record) {
  return save_schedule(*store_, record.launched_before, record.last_check);
}

// Null when the provider does not start a job. Otherwise the job shares the client, configuration,
// slot and store, so they last as long as it does.
std::unique_ptr<CheckJob> Updater::begin_check(bool automatic) {
  auto begun = provider_->begin_check_job(automatic);
  if (!begun) return nullptr;
  return std::make_unique<UpdaterCheckJob>(client_, config_, facts_, found_, store_, std::move(*begun));
}

void Updater::cancel_update() { provider_->cancel_provider_job(); }

std::string Updater::installed_version_text() { return facts_().app_version.text(); }

// Needs both a readable package format and an installer with no reason against it.
bool Updater::installation_supported() {
  auto format = read_package_format(paths_.format_marker);
  return format && !installer_unavailable_reason(*format, paths_.installer);
}

Expected<void, std::string> Updater::download_update(const UpdateProgress& progress) {
  return as_text(download(progress));
}

Expected<void, std::string> Updater::apply_update() { return as_text(apply()); }

Expected<void, ProviderError> Updater::download(const UpdateProgress& progress) {
  // Takes the release out of the slot, so one check serves one download: after any failure below,
  // a new check must find it again.
  std::optional<CheckResult> found = std::exchange(*found_->lock_ignoring_poison(), std::nullopt);
  if (!found) return std::unexpected(IoError::other("no release to download"));
  LocalFacts facts = facts_();
  if (found->cancel->raised()) return std::unexpected(update_cancelled());
  // The ticket shows whether the check behind this release still counts; nothing is fetched for an
  // outdated one.
  if (!ticket_is_current(found->ticket)) return std::unexpected(UpdateError::Kind::Obsolete);
  const Release& release = found->release;
  std::string name = package_file_name(release);

  // Taken without waiting, so a lock held elsewhere fails the download at once. It is held until
  // the pending record is registered, covering the package and its record together.
  OwnedFd lock = TRY(lock_update_store(*store_));
  TRY(set_aside_unreadable_pending(*store_));
  // The body goes into a temporary, so an aborted or wrong-sized download never appears under the
  // package name.
  TRY(write_update_file_atomic(*store_, name, [&](int fd) {
    return download_package(*client_, release.artifact.url, release.artifact.size, *config_, *found->cancel, fd,
                            progress ? DownloadProgress(progress) : DownloadProgress());
  }));
  // Reopened by name so that the stored file passes the store's privacy rule; this descriptor is
  // the one inspected and then kept in the pending update.
  OwnedFd stored = TRY(open_update_file(*store_, name));
  InspectedPackage inspected = TRY(inspect_package(std::move(stored), release, store_->owner));
  PendingUpdate pending = TRY(build_pending_update(release, std::move(inspected), facts));
  std::string record = write_pending_record(pending.record);
  // The write is handed over as a callback, so the provider decides whether and when the record
  // reaches the disk.
  TRY(provider_->register_pending(found->cancel, found->ticket, pending.gate,
                                  [&] { return write_update_file_atomic(*store_, kPendingFile, record); }));
  // The store lock is released before `pending_` is locked, so the two are not held together.
  // `pending_` changes only after registration succeeded, so a failed download leaves the previous
  // value.
  lock.reset();
  *pending_.lock_ignoring_poison() = std::move(pending);
  return {};
}

Expected<std::shared_ptr<Updater>, ProviderError> updater_new(const std::filesystem::path& store,
                                                              HttpClient client, FeedConfig config,
                                                              UpdaterPaths paths) {
  // Preferences are recovered before the store is opened for the updater; a failure there ends the
  // start.
  auto provider = TRY(recover_update_preferences(store));
  auto shared_client = std::make_shared<const HttpClient>(std::move(client));
  auto shared_config = std::make_shared<const FeedConfig>(std::move(config));
  auto dir = open_update_dir(store);
  if (!dir) return std::unexpected(dir.error());
  return std::make_shared<Updater>(std::move(provider), std::move(shared_client), std::move(shared_config),
                                   std::move(paths), std::move(*dir));
}

Expected<std::shared_ptr<UpdatePlatform>, std::string> start_updater(const std::filesystem::path& updates_dir,
                                                                     UpdaterPaths paths, HttpClientOptions http,
                                                                     std::string_view trusted_keys) {
  auto format = read_package_format(paths.format_marker);
  // Without keys nothing could be updated from, whatever else is missing.
  auto config = feed_configuration(trusted_keys, service_domain(), format.value_or(PackageFormat::deb));
  if (!config) return std::unexpected(std::string(kNoSignedFeedReason));
  if (!format) return std::unexpected(std::string(kNoPackageFormatReason));
  auto unusable_store = [](const std::string& text) {
    std::fprintf(stderr, "corvanta: updates are unavailable: %s\n", text.c_str());
    return std::unexpected("The update store could not be opened: " + text + ".");
  };
  std::error_code error;
  // `open_update_dir` creates only the last directory, so its parents must exist first. Parents
  // already present are not an error.
  std::filesystem::create_directories(updates_dir.parent_path(), error);
  if (error) return unusable_store(IoError::os(error.value()).text());
  auto updater = updater_new(updates_dir, HttpClient(std::move(http)), std::move(*config), std::move(paths));
  if (!updater) return unusable_store(updater.error().text());
  return std::move(*updater);
}

}  // namespace corvanta::update
