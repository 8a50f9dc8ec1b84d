/*
 * Words the remote desktop sharing state of one mesh for display. The status is first reduced to a
 * single sentence with a few flags, by checks in order of priority: whether this mesh hosts the
 * desktop at all, then parts that are not recognized, then blockers, and consent last. The public
 * function adds the consent buttons, the notice and the result of the last consent request to it.
 * At several points it returns nothing, which means that there is nothing to show.
 */
#include "src/app/texts/sharing_status.hpp"

#include <algorithm>

#include "src/app/texts/host_blocker_notes.hpp"

namespace corvanta::app::texts {
namespace {

constexpr const char* kNotRecognizedText =
    "This version of Corvanta does not recognize part of the Remote Desktop status, so this computer is not treated "
    "as ready. Updating Corvanta may resolve it.";
constexpr const char* kAnotherDaemonSharesText =
    "Another Corvanta daemon on this computer shares its screen, so this mesh does not.";

// Built by position throughout, so the order of the fields matters. `attention` also raises the
// text as a notice, and `approved` lets the whole status be dropped when there is nothing to act
// on.
struct SharingSentence {
  std::string text;
  bool attention = false;
  bool approved = false;
  std::optional<std::string> command;
  bool daemon_is_root = false;
};

SharingSentence not_recognized_sentence() { return SharingSentence{kNotRecognizedText, true}; }

// Picks one note to stand for all blockers: the first of blocking level, or simply the first note
// if none is.
SharingSentence blocked_sentence(const HostingStatus& status) {
  const std::vector<HostNote> notes = host_blocker_notes(status);
  // A status can be sent here because of its backend alone, so an empty list of notes has to be
  // handled before front() is called.
  if (notes.empty()) return not_recognized_sentence();
  const auto blocking =
      std::ranges::find_if(notes, [](const HostNote& note) { return note.level == NoteLevel::Blocking; });
  const HostNote& note = blocking != notes.end() ? *blocking : notes.front();
  // A title "A" with the explanation "B" reads "A. B". Only a note of blocking level asks for
  // attention.
  return SharingSentence{note.title + ". " + note.explanation, note.level == NoteLevel::Blocking, false, note.command,
                         note.blocker.kind == BlockerKind::DaemonRunsAsRoot};
}

// Called once blockers and unusable backends have been ruled out, so the consent state alone
// decides the sentence.
SharingSentence consent_sentence(const HostingStatus& status) {
  const bool wayland = status.backend.kind == BackendKind::Wayland;
  switch (status.consent.kind) {
    case ConsentKind::Approved:
      // Approval without screen recording is a combination this code does not accept, so it is not
      // reported as approved.
      if (!status.desktop_screen_recording) return not_recognized_sentence();
      if (status.control_limit.kind == ControlLimitKind::ViewOnly) {
        // Being approved and needing attention at once keeps this sentence visible even when no
        // buttons are offered.
        return SharingSentence{status.control_limit.other, true, true};
      }
      return SharingSentence{"Sharing is approved on this computer.", false, true};
    case ConsentKind::WillPrompt:
      return SharingSentence{wayland ? "The next connection shows the desktop's sharing dialog on this computer."
                                     : "The next connection asks for approval in a dialog on this computer. Remember "
                                       "is off unless chosen there."};
    case ConsentKind::Unanswered: return SharingSentence{"The last sharing prompt was not answered.", true};
    case ConsentKind::Declined: return SharingSentence{"Sharing was declined on this computer.", true};
    case ConsentKind::Stopped: return SharingSentence{"Sharing was stopped on this computer.", true};
    case ConsentKind::Lapsed: return SharingSentence{"The sharing approval lapsed.", true};
    // Both leave the switch for the shared answer below, so they read like any other unrecognized
    // status.
    case ConsentKind::Absent:
    case ConsentKind::Unrecognized: break;
  }
  return not_recognized_sentence();
}

// None: nothing is shown for this mesh.
std::optional<SharingSentence> sharing_sentence(const HostingStatus& status) {
  // Without desktop details, the access word decides: off or absent shows nothing, while a granted
  // level means that another daemon shares the screen.
  if (!status.desktop) {
    switch (status.access_desktop) {
      case AccessWord::Off:
      case AccessWord::Absent: return std::nullopt;
      case AccessWord::Unrecognized: return not_recognized_sentence();
      case AccessWord::Owner:
      case AccessWord::Admin:
      case AccessWord::Member: return SharingSentence{kAnotherDaemonSharesText};
    }
  }
  if (!status.desktop_hosting) return SharingSentence{kAnotherDaemonSharesText};
  const auto has = [&](BlockerKind kind) {
    return std::ranges::any_of(status.blockers, [&](const HostBlocker& blocker) { return blocker.kind == kind; });
  };
  // Comes before the other blockers, so one unrecognized entry outweighs any number of known ones.
  if (has(BlockerKind::Unrecognized)) return not_recognized_sentence();
  const BackendKind backend = status.backend.kind;
  if (backend == BackendKind::Other || backend == BackendKind::NoHost) return not_recognized_sentence();
  // Missing audio does not stop sharing. A status with only that blocker goes on to the consent
  // sentence.
  const bool blocked = std::ranges::any_of(
      status.blockers, [](const HostBlocker& blocker) { return blocker.kind != BlockerKind::AudioUnavailable; });
  // These two backends count as blocked even when the list of blockers is empty.
  if (blocked || backend == BackendKind::Null || backend == BackendKind::Unsupported) return blocked_sentence(status);
  return consent_sentence(status);
}

std::string with_message(std::string_view text, const std::optional<std::string>& message) {
  if (!message) return std::string(text);
  return std::string(text) + " " + *message;
}

void word_consent_outcome(SharingStatus& sharing, const DesktopHostState& state) {
  // A request under way hides the outcome of the previous one, which would otherwise look like the
  // answer to the new one.
  if (state.in_flight) {
    sharing.outcome_text = kSendingConsentText;
    return;
  }
  // With no request made yet, the outcome fields keep their defaults.
  if (!state.last_outcome) return;
  const bool awaiting = state.awaiting_confirmation;
  std::visit(
      [&](const auto& reply) {
        using Reply = std::decay_t<decltype(reply)>;
        // Not marked as an error even when the status shows no change, unlike the uncertain
        // outcome in the last branch.
        if constexpr (std::is_same_v<Reply, control::consent_reply::Ok>) {
          sharing.outcome_text = awaiting ? "Sent. Waiting for the daemon's status to confirm the change."
                                          : "Sent. The daemon's status has not changed.";
        } else if constexpr (std::is_same_v<Reply, control::consent_reply::Refused>) {
          sharing.outcome_text = with_message(consent_refusal_text(reply.code), reply.message);
          sharing.outcome_is_error = true;
        } else if constexpr (std::is_same_v<Reply, control::consent_reply::Failed>) {
          sharing.outcome_text = with_message("The daemon could not process the request.", reply.message);
          sharing.outcome_is_error = true;
        } else if constexpr (std::is_same_v<Reply, control::consent_reply::NotSent>) {
          // The connection error itself says nothing the user can act on.
          sharing.outcome_text = "The request was not sent; the daemon could not be reached. You can try again.";
          sharing.outcome_is_error = true;
        } else {
          // Takes every remaining kind of reply, where it is unclear whether the request took
          // effect. It is marked as an error even while confirmation is awaited.
          sharing.outcome_text = awaiting ? "The request may have been applied. Checking the daemon's status before "
                                            "anything else is sent."
                                          : "The request may have been applied; the daemon's status shows no change.";
          sharing.outcome_is_error = true;
        }
      },
      *state.last_outcome);
}

}  // namespace

std::optional<SharingStatus> sharing_status(const std::string& mesh_id, bool show, const DesktopHostState* state) {
  // `state` may be null, which is treated like a mesh that is not to be shown.
  if (!show || !state) return std::nullopt;
  if (!state->status) {
    // Neither a status nor an error means that there is nothing to report yet.
    if (!state->read_error) return std::nullopt;
    SharingStatus unreadable;
    unreadable.status_text = "Remote Desktop status could not be read. " + *state->read_error;
    return unreadable;
  }
  // A status that is present is used even if a read error is recorded too; the error counts only
  // without one.
  const HostingStatus& status = *state->status;
  std::optional<SharingSentence> sentence = sharing_sentence(status);
  if (!sentence) return std::nullopt;

  std::optional<std::string> pending;
  // Sending takes priority over awaiting confirmation when both are set. With neither, `pending`
  // stays empty.
  if (state->in_flight) {
    pending = kSendingConsentText;
  } else if (state->awaiting_confirmation) {
    pending = kAwaitingConsentStatusText;
  }
  SharingStatus sharing;
  // Built before the sentence is used, because whether any button exists decides below if an
  // approved status is shown at all.
  sharing.buttons = consent_buttons(status, mesh_id, pending);
  // Has to be a copy, made before the text is moved into `status_text` below.
  if (sentence->attention) sharing.desktop_notice = sentence->text;
  // An approved computer that offers no action has nothing to say.
  if (sentence->approved && !sentence->attention && sharing.buttons.empty()) return std::nullopt;
  sharing.status_text = std::move(sentence->text);
  sharing.command = std::move(sentence->command);
  sharing.daemon_is_root = sentence->daemon_is_root;
  // Runs last and touches only the outcome fields, so the result of a request appears beside the
  // status instead of replacing it.
  word_consent_outcome(sharing, *state);
  return sharing;
}

}  // namespace corvanta::app::texts
