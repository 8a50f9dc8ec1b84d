#pragma once
// The shared handles between the window shell and the pages, and the root
// component of the main window's content.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/app/model_state.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::view {

using workflow::UiAction;

inline constexpr const char* kApplicationTypeName = "corvanta_linux::app::view::Application";

// What the window shell publishes for the pages on every render: the
// projection, absent until the first one arrives. The mesh list, the
// selection and the page are read out of it rather than kept beside it, so
// the slot holds one copy of the rows and its parts never disagree.
struct ViewSnapshot {
  std::optional<workflow::WorkflowProjection> projection;
  // Empty, none and 0 before the first projection.
  const std::vector<workflow::MeshRow>& meshes() const;
  const std::optional<std::string>& selected_mesh_id() const;
  uint8_t page() const;
  friend bool operator==(const ViewSnapshot&, const ViewSnapshot&) = default;
};

struct SharedViewState {
  std::mutex mutex;
  ViewSnapshot snapshot;
};

using ViewWake = std::monostate;

// The page-action channel: both ends kept together.
struct ActionChannel {
  vyx::Sender<UiAction> sender;
  vyx::Receiver<UiAction> receiver;
};

// A replacement of this device in a mesh that waits for the user's
// confirmation: true makes it the owner, false rejoins.
struct PendingReplacement {
  std::string mesh_id;
  OperationToken token;
  bool owner = false;
  friend bool operator==(const PendingReplacement&, const PendingReplacement&) = default;
};

struct PendingReplacementSlot {
  std::mutex mutex;
  std::optional<PendingReplacement> pending;
};

// Cloning copies the handles, never what they point to.
struct AppViewContext {
  std::shared_ptr<SharedViewState> view_state;
  vyx::Sender<ViewWake> wake_sender;  // capacity 1: bursts of renders coalesce
  vyx::Receiver<ViewWake> wake_receiver;
  std::shared_ptr<ActionChannel> actions;
  std::shared_ptr<PendingReplacementSlot> pending_replacement;
  std::shared_ptr<std::atomic<bool>> replacement_confirmed;
};

AppViewContext new_view_context();

// Replaces the published view value and wakes the root component; a wake-up
// already pending makes this one redundant, so a full channel drops it.
void publish_view(const AppViewContext& context, ViewSnapshot snapshot);

// The `Application` component element over a clone of the context.
vyx::Element application_element(const AppViewContext& context);

}  // namespace corvanta::app::view
