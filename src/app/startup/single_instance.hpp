#pragma once
// One GUI instance per user: the primary holds an exclusive lock on
// <runtime>/app.lock and serves <runtime>/app.sock; a later launch sends "S"
// there, the primary answers "K" and shows its window, and the later launch
// exits.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <variant>

#include "core/base/expected.hpp"
#include "core/base/owned_fd.hpp"
#include "src/app/startup/app_error.hpp"

namespace corvanta::app::startup {

inline constexpr char kActivationRequest = 'S';
inline constexpr char kActivationAcknowledgement = 'K';

class SingleInstance {
 public:
  struct Parts;
  explicit SingleInstance(std::unique_ptr<Parts> parts);
  // Stops and joins the activation server, removes the socket file if it is
  // still the one bound here, then releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True once for any number of activations that arrived since the last call.
  bool take_activation();

 private:
  std::unique_ptr<Parts> parts_;
};

// Another instance answered and will show its window.
struct Activated {};

using InstanceOutcome = std::variant<std::unique_ptr<SingleInstance>, Activated>;

Expected<InstanceOutcome, AppError> acquire_single_instance(const std::filesystem::path& runtime_dir);

}  // namespace corvanta::app::startup
