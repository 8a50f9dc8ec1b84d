/*
 * Holds the view, the kind of running job and a generation number in one locked state, and starts
 * detached workers for checks, downloads and installations. Starting work raises the generation,
 * and each worker is handed its own number, by which outdated work can be told from current work.
 * A check takes two calls: request_update_check reserves the state, then spawn_update_worker
 * begins the job and runs it if the reservation still holds. Platform calls are made without the
 * state lock, so the state is compared again afterwards.
 */
#include "src/update/update_controller.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/base/named_thread.hpp"

namespace corvanta::update {

namespace {

UpdateJobKind kind_of(const CheckRequest& request) {
  return request.automatic ? UpdateJobKind::Automatic : UpdateJobKind::User;
}

template <typename Body>
void spawn_worker(std::string name, Body body) {
  auto worker = start_named_thread(std::move(name), std::move(body));
  // A thread that cannot be started ends the process, so callers need no way back from the state
  // they have already set.
  if (!worker) {
    std::fprintf(stderr, "corvanta: %s\n", worker.error().c_str());
    std::abort();
  }
  // The worker holds the controller and reports through it; nobody waits
  // for a check or download, which end by their own deadlines.
  worker->detach();
}

}  // namespace

// Unlocks first and notifies second, so the listener can read the state without meeting this
// guard. The notice goes out whether or not something was changed.
UpdateController::StateLock::~StateLock() {
  if (!guard_) return;  // moved from
  guard_.reset();
  owner_->changed();
}

void UpdateController::set_change_listener(std::function<void()> listener) {
  // An empty function becomes a null pointer, which is all changed() has to test.
  auto shared = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(shared);
}

// Only the pointer is copied under the mutex. The call happens outside it, so a listener may
// replace itself, and the old one stays alive until its call returns.
void UpdateController::changed() {
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) (*listener)();
}

// The controller must be owned by a shared_ptr, because the workers keep it alive through
// shared_from_this.
std::shared_ptr<UpdateController> update_controller_new(std::shared_ptr<UpdatePlatform> platform,
                                                         std::string unavailable_reason) {
  return std::make_shared<UpdateController>(std::move(platform), std::move(unavailable_reason));
}

std::optional<CheckRequest> UpdateController::request_update_check(bool automatic, uint64_t now, bool require_token,
                                                                   uint64_t token) {
  if (!platform_) return std::nullopt;
  auto state = lock();
  // A caller acting on an earlier answer is turned away once a newer answer has raised the token.
  if (require_token && token != state->answer_token) return std::nullopt;
  if (automatic) {
    // An automatic check gives way to everything else, and leaves the view Idle while it runs.
    if (state->answer_pending || !view_is<update_view::Idle>(state->view) || state->job_kind != UpdateJobKind::None)
      return std::nullopt;
    state->job_kind = UpdateJobKind::Automatic;
    return CheckRequest{++state->generation, now, true};
  }
  if (!view_is<update_view::Idle>(state->view)) {
    // With something already on view no check starts; the counter alone records that the user
    // asked.
    ++state->present_requests;
    return std::nullopt;
  }
  // The running automatic check will show what it finds.
  if (state->job_kind == UpdateJobKind::Automatic) return std::nullopt;
  state->job_kind = UpdateJobKind::User;
  state->view = update_view::Checking{};
  return CheckRequest{++state->generation, now, false};
}

bool UpdateController::spawn_update_worker(const CheckRequest& request) {
  if (!platform_) return false;
  {
    auto state = lock();
    // Cancelled or replaced since the request: nothing has been begun yet, so there is nothing to
    // undo.
    if (state->generation != request.generation || state->job_kind != kind_of(request)) return false;
  }
  std::unique_ptr<CheckJob> job;
  std::exception_ptr failure;
  try {
    // Runs without the state lock. An exception is kept until the reservation has been undone, and
    // only then passed on.
    job = platform_->begin_check(request.automatic);
  } catch (...) {
    failure = std::current_exception();
  }
  bool current = false;
  {
    auto state = lock();
    current = state->generation == request.generation;
    // Covers both an exception and an empty result. If the generation has moved on, the state
    // belongs to other work and is not touched.
    if (!job && current) {
      state->job_kind = UpdateJobKind::None;
      if (!request.automatic) state->view = update_view::Idle{};
    }
  }
  if (failure) std::rethrow_exception(failure);
  // A job begun for work that was cancelled meanwhile is dropped unrun.
  if (!job || !current) return false;
  spawn_worker("corvanta-update", [self = shared_from_this(), job = std::move(job), request]() mutable {
    self->run_check_worker(std::move(job), request.generation, request.time, request.automatic);
  });
  return true;
}

bool UpdateController::start_download() {
  if (!platform_) return false;
  std::string version;
  uint64_t generation = 0;
  {
    auto state = lock();
    auto* available = std::get_if<update_view::Available>(&state->view);
    if (!available || !available->installable) return false;
    // `available` points into the view, so the version is copied before the view is replaced.
    version = available->version;
    generation = ++state->generation;
    state->job_kind = UpdateJobKind::User;
    state->view = update_view::Downloading{};
  }
  spawn_worker("corvanta-download",
               [self = shared_from_this(), version, generation] { self->run_download_worker(version, generation); });
  return true;
}

bool UpdateController::start_install() {
  if (!platform_) return false;
  uint64_t generation = 0;
  {
    auto state = lock();
    if (!view_is<update_view::ReadyToInstall>(state->view)) return false;
    generation = ++state->generation;
    // Unlike a download, this does not set `job_kind`, and cancel_update_job leaves the Installing
    // view in place.
    state->view = update_view::Installing{};
  }
  spawn_worker("corvanta-install", [self = shared_from_this(), generation] { self->run_install_worker(generation); });
  return true;
}

// Does not stop the thread; it makes its number outdated. If a check was requested as generation
// 7, cancelling makes it 8, and spawn_update_worker then refuses request 7. The result says
// whether a job was registered, not whether the view changed.
bool UpdateController::cancel_update_job() {
  auto state = lock();
  auto previous = std::exchange(state->job_kind, UpdateJobKind::None);
  if (previous != UpdateJobKind::None) ++state->generation;
  if (view_is<update_view::Checking>(state->view) || view_is<update_view::Downloading>(state->view))
    state->view = update_view::Idle{};
  return previous != UpdateJobKind::None;
}

// Clears finished results only; a question, or work in progress, stays on view.
void UpdateController::clear_update_result() {
  auto state = lock();
  const auto& view = state->view;
  if (view_is<update_view::UpToDate>(view) || view_is<update_view::Available>(view) ||
      view_is<update_view::ReadyToInstall>(view) || view_is<update_view::Failed>(view))
    state->view = update_view::Idle{};
}

// `shown` is the variant index the caller had on display. If the view has changed kind since, the
// dismissal was meant for something else and does nothing. True is returned only when a job was
// cancelled.
bool UpdateController::dismiss_update_state(size_t shown) {
  bool running = false;
  {
    auto state = lock();
    if (state->view.index() != shown) return false;
    if (view_is<update_view::AskAutomaticChecks>(state->view)) {
      state->view = update_view::Idle{};
      return false;
    }
    running = view_is<update_view::Checking>(state->view) || view_is<update_view::Downloading>(state->view);
  }
  // Called after the block above has released the state, since both functions lock it themselves.
  if (running) return cancel_update_job();
  clear_update_result();
  return false;
}

UpdateViewState UpdateController::update_view_snapshot() const { return read()->view; }

Expected<AutomaticChecksAnswer, std::string> UpdateController::prepare_automatic_checks_answer(bool enabled,
                                                                                                   uint64_t now) {
  if (!platform_) return std::unexpected(std::string(kNoUpdateFeed));
  auto state = lock();
  // Switching off cancels an automatic check but leaves one the user asked for.
  if (!enabled && state->job_kind == UpdateJobKind::Automatic) {
    state->job_kind = UpdateJobKind::None;
    ++state->generation;
  }
  ++state->answer_token;
  // Holds back automatic requests until the answer with this token has been applied.
  state->answer_pending = true;
  // The generation is taken after the possible increase above, so the cancellation itself does not
  // make this answer look outdated.
  return AutomaticChecksAnswer{state->view, now, state->answer_token, state->generation, enabled};
}

Expected<void, std::string> UpdateController::apply_automatic_checks_answer(const AutomaticChecksAnswer& answer) {
  if (!platform_) return std::unexpected(std::string(kNoUpdateFeed));
  auto saved = platform_->set_automatic_checks(answer.enabled);
  bool check = false;
  {
    auto state = lock();
    // With two answers prepared as tokens 3 and 4, applying 3 leaves the state alone and the
    // pending mark stays until 4 is applied.
    if (state->answer_token == answer.token) {
      state->answer_pending = false;
      // If other work started or the view changed while saving, the outcome is not shown and no
      // check follows; the caller still gets `saved`.
      if (state->generation == answer.generation && state->view == answer.view) {
        if (!saved) {
          state->view = update_view::Failed{std::string(kUpdaterFailed)};
        } else {
          if (view_is<update_view::AskAutomaticChecks>(state->view)) state->view = update_view::Idle{};
          check = answer.enabled;
        }
      }
    }
  }
  // Comes after the pending mark is cleared, because request_update_check refuses automatic
  // requests while it is set.
  if (check) start_automatic_check_if_due(answer.time);
  return saved;
}

}  // namespace corvanta::update
