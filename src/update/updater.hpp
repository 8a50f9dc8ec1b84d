#pragma once
// The platform side of self-update: the private store, the automatic-checks
// preference, and the check → download → apply pipeline, with one slot
// carrying a found release to the download and one carrying a downloaded
// package to the installation. Each slot is emptied whenever it is read.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/feed.hpp"
#include "core/update/update_platform.hpp"
#include "src/update/http_client.hpp"
#include "src/update/native_install.hpp"
#include "src/update/update_check.hpp"
#include "src/update/update_provider.hpp"

namespace corvanta::update {

// Fixed paths in production; tests point them at temporary markers and stand-ins.
struct UpdaterPaths {
  std::filesystem::path format_marker = std::string(kPackageFormatMarker);
  InstallerSetup installer;
};

// A downloaded, verified package waiting to be installed. Dropping it closes the file.
struct PendingUpdate {
  PendingRecord record;
  SharedGate gate;
  OwnedFd file;
};

inline constexpr std::string_view kPendingInvalidFile = "pending.invalid";

class Updater final : public UpdatePlatform {
 public:
  Updater(std::unique_ptr<UpdateProvider> provider, std::shared_ptr<const HttpClient> client,
          std::shared_ptr<const FeedConfig> config, UpdaterPaths paths, UpdateDir store);

  bool automatic_checks_enabled() override;
  Expected<void, std::string> set_automatic_checks(bool enabled) override;
  bool preferences_saved() override;
  ScheduleRecord read_schedule() override;
  Expected<void, std::string> write_schedule(const ScheduleRecord& record) override;
  std::unique_ptr<CheckJob> begin_check(bool automatic) override;
  void cancel_update() override;
  std::string installed_version_text() override;
  bool installation_supported() override;
  Expected<void, std::string> download_update(const UpdateProgress& progress) override;
  Expected<void, std::string> apply_update() override;

 private:
  Expected<void, ProviderError> download(const UpdateProgress& progress);
  Expected<void, ProviderError> apply();

  std::unique_ptr<UpdateProvider> provider_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<const FeedConfig> config_;
  LocalFactsSource facts_;
  UpdaterPaths paths_;
  std::shared_ptr<const UpdateDir> store_;  // shared with the check jobs, which may outlive a call
  std::shared_ptr<FoundReleaseSlot> found_;
  Mutex<std::optional<PendingUpdate>> pending_;
};

Expected<std::shared_ptr<Updater>, ProviderError> updater_new(const std::filesystem::path& store,
                                                              HttpClient client, FeedConfig config,
                                                              UpdaterPaths paths = {});

// What the window shell does at first activation: an updater for this
// installation, or the sentence that says why there is none (with a
// "corvanta: updates are unavailable: ..." line when the store or the
// updater could not be prepared).
Expected<std::shared_ptr<UpdatePlatform>, std::string> start_updater(
    const std::filesystem::path& updates_dir, UpdaterPaths paths = {}, HttpClientOptions http = {},
    std::string_view trusted_keys = trusted_key_text());

}  // namespace corvanta::update
