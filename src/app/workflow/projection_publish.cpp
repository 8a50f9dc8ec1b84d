/*
 * Takes the inputs of a projection under locks, builds without them, and puts the result in place
 * for the window and the viewer. Each build gets a rising number, so builds may finish in any
 * order and an older one is dropped. Where locks nest, the publishing lock is taken before the
 * state's. The revision goes up with each change of the state made here, which lets publish skip a
 * build when nothing moved.
 */
#include "src/app/workflow/projection_publish.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/app/workflow/projection_build.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow {

// Ends the process, because a number that wrapped to 0 would make each later build look older than
// the published one.
void build_counter_exhausted() {
  std::fprintf(stderr, "corvanta: workflow projection sequence exhausted\n");
  std::abort();
}

std::shared_ptr<const ModelSnapshot> current_snapshot(WorkflowShared& shared) {
  // One shared object, as publish compares snapshots by pointer; a new empty one per call would
  // look like a change each time.
  static const auto empty = std::make_shared<const ModelSnapshot>();
  if (!shared.services) return empty;
  return shared.services->snapshot();
}

void read_invite_session(WorkflowShared& shared) {
  std::shared_ptr<InviteSession> session;
  Liveness live;
  {
    auto state = shared.state.lock_ignoring_poison();
    if (!state->invite || !state->invite->session) return;
    // The copied pointer keeps the session alive once the lock is released.
    session = state->invite->session;
    live = state->invite->live;
  }
  // Read with no workflow lock held: the session takes its own.
  InviteViewState view = invite_view_state(*session);
  auto state = shared.state.lock_ignoring_poison();
  // The invite may have been closed or replaced while unlocked; `live` tells it from a successor.
  // An equal view leaves the revision alone.
  if (!state->invite || state->invite->live != live || state->invite->view == view) return;
  state->invite->view = std::move(view);
  ++state->revision;
}

ProjectionBuild build_projection(WorkflowShared& shared) {
  read_invite_session(shared);
  ProjectionBuild build;
  WorkflowState state;
  {
    // Numbered and taken under one lock, so a later number has later inputs.
    auto publishing = shared.publishing.lock_ignoring_poison();
    if (publishing->counter == UINT64_MAX) build_counter_exhausted();
    build.number = ++publishing->counter;
    build.snapshot = current_snapshot(shared);
    build.stopping = shared.exit.stopping();
    build.requested_sequence = shared.viewer.requested();
    auto locked = shared.state.lock_ignoring_poison();
    if (settle_state(*locked, *build.snapshot, build.stopping)) ++locked->revision;
    // A copy, so the build below runs while others change the state.
    state = *locked;
  }
  build.state_revision = state.revision;
  build.projection = build_projection(*build.snapshot, state, shared.clock.now());
  if (shared.services) build.projection.computer_name = shared.services->computer_name();
  build.desktops = build_desktop_rows(*build.snapshot, state, build.requested_sequence);
  return build;
}

void publish_build(WorkflowShared& shared, ProjectionBuild build) {
  // Freed once the locks are released: readers never wait for the old ones to go.
  std::optional<WorkflowProjection> replaced;
  std::shared_ptr<const ViewerProjection> replaced_viewer;
  // Held to the end: the check, the record and both replacements are one
  // step, or an older build could land after a newer one passed its check,
  // and the record would then keep it from ever being repaired.
  auto publishing = shared.publishing.lock_ignoring_poison();
  if (build.number < publishing->last_published) return;
  publishing->last_published = build.number;
  publishing->snapshot = build.snapshot;
  // The build's revision, not the current one: a change made since then differs from it and brings
  // another build.
  publishing->state_revision = build.state_revision;
  publishing->requested_sequence = build.requested_sequence;
  publishing->stopping = build.stopping;
  publishing->published = true;
  {
    auto next = std::make_shared<ViewerProjection>();
    next->desktops = std::move(build.desktops);
    next->stopping = shared.exit.stopping();
    const uint64_t requested = shared.viewer.requested();
    next->sequence = build.requested_sequence;
    // The viewer may have asked again meanwhile: rows built for request 5 are withheld once 6 is
    // out, and the answer is numbered 6.
    if (build.requested_sequence < requested || next->stopping) {
      withhold_desktop_rows(*next, next->stopping);
      next->sequence = requested;
    }
    replaced_viewer = shared.viewer.replace(std::move(next));
  }
  replaced = shared.projection.replace(std::move(build.projection));
}

void publish(WorkflowShared& shared) {
  read_invite_session(shared);
  {
    auto publishing = shared.publishing.lock_ignoring_poison();
    if (publishing->published) {
      std::shared_ptr<const ModelSnapshot> snapshot = current_snapshot(shared);
      const bool stopping = shared.exit.stopping();
      uint64_t revision = 0;
      {
        auto state = shared.state.lock_ignoring_poison();
        // Settled before comparing, so whatever the snapshot changes in the state counts as a new
        // revision.
        if (settle_state(*state, *snapshot, stopping)) ++state->revision;
        revision = state->revision;
      }
      if (snapshot == publishing->snapshot && revision == publishing->state_revision &&
          stopping == publishing->stopping && shared.viewer.requested() == publishing->requested_sequence) {
        return;
      }
    }
  }
  // Called with the publishing lock released, since both functions take it themselves.
  publish_build(shared, build_projection(shared));
}

}  // namespace corvanta::app::workflow
