#pragma once
// What the update controller and the service thread may ask of the updater,
// and the errors those operations report.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/update/release.hpp"
#include "core/update/store_records.hpp"
#include "core/update/update_error.hpp"
#include "core/update/version.hpp"

namespace corvanta::update {

struct PackageManagerError {
  PackageFormat format = PackageFormat::deb;
  std::string tool;
  std::string detail;
  friend bool operator==(const PackageManagerError&, const PackageManagerError&) = default;
};

// Io, PackageManager or Rejected.
struct ProviderError {
  std::variant<IoError, PackageManagerError, UpdateError> value;

  ProviderError(IoError error) : value(std::move(error)) {}
  ProviderError(PackageManagerError error) : value(std::move(error)) {}
  ProviderError(UpdateError error) : value(std::move(error)) {}
  ProviderError(UpdateError::Kind kind) : value(UpdateError(kind)) {}

  std::string text() const;
  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// "Deb", "Rpm", "Arch".
std::string_view format_title(PackageFormat format);

struct CheckOutcome {
  enum class Kind : uint8_t { Available, UpToDate, NoResult, Rejected, Quiet, Stale };
  Kind kind = Kind::NoResult;
  std::string notes;                  // Available: plain text
  Version version;                    // Available
  std::optional<UpdateError> error;   // Rejected
  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// How a finished fetch reads to the user: a lost ticket is Stale, anything
// but a newer release is Quiet for an automatic check.
enum class FeedVerdictKind : uint8_t { FetchFailed, Rejected, Verified };
CheckOutcome classify_check_result(bool ticket_current, bool automatic, FeedVerdictKind verdict,
                                   const std::optional<UpdateError>& rejection, const Release* release,
                                   const Version& installed);

// One check, run once on a worker thread.
class CheckJob {
 public:
  virtual ~CheckJob() = default;
  virtual CheckOutcome run() = 0;
};

using UpdateProgress = std::function<void(uint64_t received, uint64_t total)>;

class UpdatePlatform {
 public:
  virtual ~UpdatePlatform() = default;
  virtual bool automatic_checks_enabled() = 0;
  virtual Expected<void, std::string> set_automatic_checks(bool enabled) = 0;
  virtual bool preferences_saved() = 0;
  virtual ScheduleRecord read_schedule() = 0;
  virtual Expected<void, std::string> write_schedule(const ScheduleRecord& record) = 0;
  // Null when no ticket is issued.
  virtual std::unique_ptr<CheckJob> begin_check(bool automatic) = 0;
  virtual void cancel_update() = 0;
  virtual std::string installed_version_text() = 0;
  virtual bool installation_supported() = 0;
  virtual Expected<void, std::string> download_update(const UpdateProgress& progress) = 0;
  virtual Expected<void, std::string> apply_update() = 0;
};

}  // namespace corvanta::update
