#pragma once
// The desktop-sharing status as shown: the last decoded status or an error,
// updated only by results newer than the last one applied.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvanta::app {

// Why a status reply could not be shown.
struct HostingDecodeError {
  struct TooLarge {
    uint64_t bytes = 0;
  };
  struct NotJson {
    std::string text;
  };
  struct NotStatus {};
  std::variant<TooLarge, NotJson, NotStatus> reason;

  std::string text() const {
    if (const auto* large = std::get_if<TooLarge>(&reason)) {
      return "status reply too large (" + std::to_string(large->bytes) + " bytes)";
    }
    if (const auto* not_json = std::get_if<NotJson>(&reason)) return "status reply is not JSON: " + not_json->text;
    return "reply is not a status object";
  }
};

// `Status` is the decoded hosting status; it compares field by field.
template <typename Status>
struct HostingStatusView {
  std::optional<Status> current;  // none: the error state
  std::optional<std::string> error_text;
  uint64_t applied_seq = 0;
  uint64_t issued_seq = 0;
};

enum class HostingApply { Changed, Unchanged, Stale, Failed };

template <typename Status>
HostingApply apply_hosting_status(HostingStatusView<Status>& view, uint64_t seq,
                                  std::variant<Status, HostingDecodeError> outcome) {
  if (seq <= view.applied_seq || seq > view.issued_seq) return HostingApply::Stale;
  view.applied_seq = seq;
  if (auto* error = std::get_if<HostingDecodeError>(&outcome)) {
    view.error_text = error->text();
    view.current.reset();
    return HostingApply::Failed;
  }
  view.error_text.reset();
  auto& status = std::get<Status>(outcome);
  if (view.current && *view.current == status) return HostingApply::Unchanged;
  view.current = std::move(status);
  return HostingApply::Changed;
}

}  // namespace corvanta::app
