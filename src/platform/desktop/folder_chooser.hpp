#pragma once
// The export-folder chooser through the desktop portal's FileChooser. The
// answer arrives as a signal on a request object; a listener thread waits for
// it and a timer thread closes the request when nobody answers in time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::platform::desktop {

struct PortalOutcome {
  enum class Kind { Chosen, Cancelled, Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::vector<std::string> uris;  // for Chosen
  friend bool operator==(const PortalOutcome&, const PortalOutcome&) = default;
};

struct PortalSlot;

// The waiter of one folder request. Dropping it while nothing has been stored
// stores Cancelled, so the timer ends without closing the portal request.
class PortalRequest {
 public:
  PortalRequest(std::shared_ptr<PortalSlot> slot, std::string path);
  PortalRequest(PortalRequest&&) noexcept = default;
  PortalRequest& operator=(PortalRequest&&) noexcept = default;
  ~PortalRequest();

  const std::string& path() const { return path_; }

 private:
  friend std::optional<PortalOutcome> wait_portal_response(const PortalRequest&, std::chrono::milliseconds);
  std::shared_ptr<PortalSlot> slot_;
  std::string path_;
};

inline constexpr std::chrono::seconds kPortalCloseAfterAtMost{300};

struct PortalError {
  std::string text;
  // The listener or timer thread could not start: a broken invariant after
  // which the chooser job ends without telling anyone.
  bool threads_failed = false;
};

// Asks the portal for one folder. The timer closes the request after the
// smaller of `timeout` and 300 s.
Expected<PortalRequest, PortalError> request_folder_choice(std::string_view parent_window,
                                                           std::chrono::milliseconds timeout);

// The outcome, or nothing when `timeout` passed with none stored.
std::optional<PortalOutcome> wait_portal_response(const PortalRequest& request, std::chrono::milliseconds timeout);

// Reads one Response signal's arguments (code, results) into an outcome.
PortalOutcome decode_portal_response(uint32_t code, const std::vector<std::string>* uris);

}  // namespace corvanta::platform::desktop

namespace corvanta::platform::desktop {

// What the folder-chooser job tells the workflow.
struct FolderChooserSink {
  std::function<void(std::string notice)> post_notice;
  std::function<void(std::string folder, uint8_t tag)> post_folder;
};

inline constexpr std::string_view kFolderChooserNotice = "The folder chooser couldn\u2019t open.";

// Runs one "choose export folder" request on a thread of its own; a second
// request while one is open is ignored (returns false).
bool start_folder_chooser_job(uint8_t tag, FolderChooserSink sink);

// The job's body, for callers and tests that bring their own thread.
void run_folder_chooser_job(uint8_t tag, const FolderChooserSink& sink, std::chrono::milliseconds close_after,
                            std::chrono::milliseconds wait_limit);

}  // namespace corvanta::platform::desktop
