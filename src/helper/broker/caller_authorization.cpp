/*
 * Decides whether a process may perform the action in kTunOpenAction and until when.
 * authorize_open runs polkit_check, which compares the caller's logind session with the one
 * recorded in the subject, asks polkit, and compares the session again before it sets a deadline
 * on the boot clock. A failed step refuses the request, and the error kind tells the cause:
 * SessionLost for logind, AuthorizationUnavailable when polkit gives no usable answer,
 * AuthorizationDenied when it says no, Expired when the deadline has already passed.
 */
#include "src/helper/broker/caller_authorization.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <memory>

#include "core/base/owned_fd.hpp"

namespace corvanta::helper::broker {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kUser[] = "org.freedesktop.login1.User";
constexpr char kSession[] = "org.freedesktop.login1.Session";
constexpr char kPolkit[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kAuthority[] = "org.freedesktop.PolicyKit1.Authority";
// How long an authorization lasts, counted from the end of the check: one finished at 5,000 ms
// runs out at 15,000 ms.
constexpr uint64_t kDeadlineMs = 10'000;
constexpr size_t kCgroupLimit = 65536;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Holds an sd-bus error and frees it; its text is never passed on.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

std::optional<Bus> open_system_bus(std::chrono::microseconds timeout) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return std::nullopt;
  Bus bus(raw);
  // Sets the connection's default timeout in microseconds, which applies to the calls below that
  // pass none of their own, such as the property reads.
  if (sd_bus_set_method_call_timeout(bus.get(), static_cast<uint64_t>(timeout.count())) < 0) return std::nullopt;
  return bus;
}

std::optional<Message> property(sd_bus* bus, const char* path, const char* interface, const char* member,
                                const char* type) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus, kLogind, path, interface, member, &error.error, &reply, type) < 0) return std::nullopt;
  return Message(reply);
}

// Reads one property; strings stay valid while `keep` holds the reply.
template <typename... Out>
bool read_property(sd_bus* bus, std::optional<Message>& keep, const char* path, const char* interface,
                   const char* member, const char* type, Out*... out) {
  // Assigning to `keep` frees the reply it held before, and strings read from that reply with it.
  // Callers therefore reuse one `keep` for numbers only and give each string they still need its
  // own.
  keep = property(bus, path, interface, member, type);
  // sd-bus returns 0 when there is nothing left to read, so that counts as a failure too.
  return keep && sd_bus_message_read(keep->get(), type, out...) > 0;
}

std::optional<std::string> call_for_path(sd_bus* bus, const char* method, uint32_t argument) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kLogind, kLogindPath, kManager, method, &error.error, &raw, "u", argument) < 0)
    return std::nullopt;
  Message reply(raw);
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) <= 0 || !path) return std::nullopt;
  // The path points into the reply, which is freed on return, so it has to be copied.
  return std::string(path);
}

std::optional<std::string> read_cgroup_file(uint32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cgroup";
  OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) return text;
    text.append(buffer, static_cast<size_t>(count));
    // Checked after the append, so the text can exceed the limit by up to one buffer before it is
    // rejected; exactly 65536 bytes still pass.
    if (text.size() > kCgroupLimit) return std::nullopt;
  }
}

// The display session of a process started by the user's service manager.
std::optional<std::string> user_manager_session(sd_bus* bus, uint32_t pid, uint32_t uid) {
  // Used when logind knows no session for the pid itself. The cgroup must first show that the
  // process runs under this uid's service manager; only then is the user's display session taken
  // as its own.
  auto text = read_cgroup_file(pid);
  if (!text || !user_manager_cgroup(*text, uid)) return std::nullopt;
  auto user_path = call_for_path(bus, "GetUser", uid);
  if (!user_path) return std::nullopt;
  std::optional<Message> display;
  const char* session_id = nullptr;
  const char* session_path = nullptr;
  if (!read_property(bus, display, user_path->c_str(), kUser, "Display", "(so)", &session_id, &session_path) ||
      !session_path)
    return std::nullopt;
  // logind gives the path "/" when the user has no display session.
  if (std::string_view(session_path) == "/") return std::nullopt;
  return std::string(session_path);
}

}  // namespace

std::optional<std::string> user_manager_cgroup(std::string_view cgroup_text, uint32_t uid) {
  std::optional<std::string_view> unified;
  size_t start = 0;
  while (start < cgroup_text.size()) {
    size_t end = cgroup_text.find('\n', start);
    if (end == std::string_view::npos) end = cgroup_text.size();
    std::string_view line = cgroup_text.substr(start, end - start);
    if (line.starts_with("0::")) {
      // Two unified lines would leave open which one counts, so neither is used.
      if (unified) return std::nullopt;
      unified = line.substr(3);
    }
    start = end + 1;
  }
  if (!unified) return std::nullopt;
  std::string user = std::to_string(uid);
  std::string prefix = "/user.slice/user-" + user + ".slice/user@" + user + ".service/";
  // A path that climbs with "/../" could leave the prefix it starts with.
  if (!unified->starts_with(prefix) || unified->find("/../") != std::string_view::npos) return std::nullopt;
  return std::string(*unified);
}

NativeResult<SessionInfo> logind_session(uint32_t pid, uint32_t uid) { return logind_session(pid, uid, BusTimeouts{}); }

// Finds the session by pid, or through the user's service manager if that fails, and accepts it
// only if it belongs to `uid`, is active and is not remote. These checks apply to both ways of
// finding it, and any bus error counts as a lost session.
NativeResult<SessionInfo> logind_session(uint32_t pid, uint32_t uid, const BusTimeouts& timeouts) {
  const auto lost = native::native_fail(HelperErrorKind::SessionLost);
  auto bus = open_system_bus(timeouts.logind);
  if (!bus) return lost;
  sd_bus* b = bus->get();
  auto session_path = call_for_path(b, "GetSessionByPID", pid);
  if (!session_path) session_path = user_manager_session(b, pid, uid);
  if (!session_path) return lost;
  const char* path = session_path->c_str();

  std::optional<Message> user, scalar, state_reply, id_reply;
  uint32_t session_uid = 0;
  const char* user_path = nullptr;
  int active = 0;
  int remote = 0;
  const char* state = nullptr;
  if (!read_property(b, user, path, kSession, "User", "(uo)", &session_uid, &user_path) ||
      !read_property(b, scalar, path, kSession, "Active", "b", &active) ||
      !read_property(b, scalar, path, kSession, "Remote", "b", &remote) ||
      !read_property(b, state_reply, path, kSession, "State", "s", &state) || !state)
    return lost;
  if (session_uid != uid || !active || remote || std::string_view(state) != "active") return lost;

  const char* id = nullptr;
  uint64_t timestamp = 0;
  // The start time goes with the id, so a later session that was given the same id can be told
  // from this one.
  if (!read_property(b, id_reply, path, kSession, "Id", "s", &id) || !id ||
      !read_property(b, scalar, path, kSession, "TimestampMonotonic", "t", &timestamp))
    return lost;
  return SessionInfo{id, timestamp};
}

identity::SessionLookup logind_session_lookup(BusTimeouts timeouts) {
  return [timeouts](uint32_t pid, uint32_t uid) { return logind_session(pid, uid, timeouts); };
}

// Returns the deadline of the authorization in boot-clock milliseconds.
NativeResult<uint64_t> polkit_check(const ProcessSubject& subject, const BusTimeouts& timeouts) {
  const protocol::ProcessIdentity& identity = subject.identity;
  auto same_session = [&]() -> NativeResult<void> {
    SessionInfo session = TRY(logind_session(identity.pid, identity.uid, timeouts));
    if (session.id != subject.session_id || session.timestamp != subject.session_timestamp)
      return native::native_fail(HelperErrorKind::SessionLost);
    return {};
  };
  // Checked before polkit is asked, so a subject whose session is gone or replaced never gets that
  // far.
  TRY(same_session());

  const auto unavailable = native::native_fail(HelperErrorKind::AuthorizationUnavailable);
  auto bus = open_system_bus(timeouts.polkit);
  if (!bus) return unavailable;
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus->get(), &raw_call, kPolkit, kPolkitPath, kAuthority, "CheckAuthorization") < 0)
    return unavailable;
  Message call(raw_call);
  const std::string action(kTunOpenAction);
  // The subject is a kind and three properties. The start time ties the pid to one process, so a
  // different process that reuses the number does not match. polkit takes the uid as a signed
  // 32-bit value, hence the cast.
  if (sd_bus_message_append(call.get(), "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u", identity.pid, "start-time",
                            "t", identity.start_ticks, "uid", "i", static_cast<int32_t>(identity.uid), action.c_str(), 0,
                            uint32_t{1}, "") < 0)
    return unavailable;
  BusError error;
  sd_bus_message* raw_reply = nullptr;
  if (sd_bus_call(bus->get(), call.get(), static_cast<uint64_t>(timeouts.polkit.count()), &error.error, &raw_reply) < 0)
    return unavailable;
  Message reply(raw_reply);
  int authorized = 0;
  int challenge = 0;
  // The signature is checked before anything is read, so a reply of another shape counts as
  // unavailable and not as a refusal.
  if (!sd_bus_message_has_signature(reply.get(), "(bba{ss})") ||
      sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}") <= 0 ||
      sd_bus_message_read(reply.get(), "bb", &authorized, &challenge) <= 0)
    return unavailable;
  // Only `authorized` decides: a reply that merely asks for a further challenge is a denial.
  if (!authorized) return native::native_fail(HelperErrorKind::AuthorizationDenied);

  // The polkit call may last as long as its timeout, and the session can end or change meanwhile,
  // so an approval counts only if the same session is still active. The deadline is taken after
  // this, so the waiting does not use it up.
  TRY(same_session());
  return authorization_deadline(boottime_ms());
}

NativeResult<AuthorizedOpen> authorize_open(const ProcessSubject& subject, std::string instance, uint64_t now,
                                            const BusTimeouts& timeouts) {
  uint64_t deadline = TRY(polkit_check(subject, timeouts));
  // `now` must be in boot-clock milliseconds like the deadline. A deadline equal to `now` has
  // already expired.
  if (deadline <= now) return native::native_fail(HelperErrorKind::Expired);
  return AuthorizedOpen{subject, std::move(instance), deadline};
}

// Rounds down to whole milliseconds: 12 s and 345,678,901 ns give 12,345. An overflow yields the
// largest value, where wrapping would give a small, wrong time.
uint64_t milliseconds_from(uint64_t seconds, uint64_t nanoseconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t millis;
  if (__builtin_mul_overflow(seconds, uint64_t{1000}, &millis)) return kMax;
  if (__builtin_add_overflow(millis, nanoseconds / 1'000'000, &millis)) return kMax;
  return millis;
}

uint64_t boottime_ms() {
  // This clock also counts time spent in suspend, so an authorization runs out while the machine
  // sleeps.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0 || now.tv_sec < 0 || now.tv_nsec < 0)
    return std::numeric_limits<uint64_t>::max();
  return milliseconds_from(static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_nsec));
}

uint64_t authorization_deadline(uint64_t now) {
  uint64_t deadline;
  // Stops at the largest value, because a wrapped sum would lie before `now`.
  if (__builtin_add_overflow(now, kDeadlineMs, &deadline)) return std::numeric_limits<uint64_t>::max();
  return deadline;
}

}  // namespace corvanta::helper::broker
