/*
 * Carries one join between two processes as JSON files in a shared directory, with no state kept
 * in memory. For a link, offer_invite writes the "invite" file, request_join the "join" file and
 * answer_join the "result" file; take_join_request and await_join_answer delete the file they
 * read, so a message is handed over once. Paths are rebuilt from the link through step_path on
 * each call, so both sides must use the same directory and a link with the same key.
 */
#include "sim/mesh/rendezvous.hpp"

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/mesh/enrollment.hpp"
#include "sim/mesh/sim_files.hpp"

namespace corvanta::sim {

namespace {

using nlohmann::json;

constexpr std::size_t kLargestStep = 1 << 20;
constexpr auto kPoll = std::chrono::milliseconds(50);

// Files are named by the link's key, kept to the base32 letters it is made of,
// so a link cannot name a path outside the directory.
std::optional<std::string> step_path(const std::string& dir, std::string_view link, std::string_view step) {
  auto info = read_invite(link);
  if (!info || info->key.empty()) return std::nullopt;
  // A key of "abc2" and the step "join" give dir/abc2.join; a '.', '/', capital or '1' in the key
  // refuses the whole link.
  for (char c : info->key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return std::nullopt;
  }
  return dir + "/" + info->key + "." + std::string(step);
}

std::optional<json> read_step(const std::string& path) {
  auto text = read_small_file(path, kLargestStep);
  // The outer test catches a failed read, the inner one a read that gave no text.
  if (!text || !*text) return std::nullopt;
  json value = json::parse(**text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> rendezvous_dir() {
  const char* dir = std::getenv("CORVANTA_SIM_RENDEZVOUS");
  // A relative path is refused because it would depend on each process's working directory.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return std::string(dir);
}

Expected<void, std::string> offer_invite(const std::string& dir, std::string_view link) {
  auto path = step_path(dir, link, "invite");
  if (!path) return std::unexpected(std::string("the invite link has no usable key"));
  return write_private_atomic(*path, "{}");
}

std::optional<JoinRequest> take_join_request(const std::string& dir, std::string_view link) {
  auto path = step_path(dir, link, "join");
  if (!path) return std::nullopt;
  auto value = read_step(*path);
  if (!value) return std::nullopt;
  // Removed before the id is checked, so a request with an empty peer_id is used up too, while a
  // file that does not parse stays.
  std::remove(path->c_str());
  JoinRequest request;
  request.peer_id = value->value("peer_id", "");
  request.name = value->value("name", "");
  if (request.peer_id.empty()) return std::nullopt;
  return request;
}

Expected<void, std::string> answer_join(const std::string& dir, std::string_view link, const JoinAnswer& answer) {
  auto path = step_path(dir, link, "result");
  if (!path) return std::unexpected(std::string("the invite link has no usable key"));
  json value = {{"approved", answer.approved}};
  if (answer.approved) value["membership"] = encode_membership(answer.membership);
  return write_private_atomic(*path, value.dump());
}

void withdraw_invite(const std::string& dir, std::string_view link) {
  if (auto path = step_path(dir, link, "invite")) std::remove(path->c_str());
}

bool invite_offered(const std::string& dir, std::string_view link) {
  auto path = step_path(dir, link, "invite");
  return path && file_exists(*path);
}

Expected<void, std::string> request_join(const std::string& dir, std::string_view link,
                                         const JoinRequest& request) {
  auto path = step_path(dir, link, "join");
  if (!path) return std::unexpected(std::string("the invite link has no usable key"));
  return write_private_atomic(*path, json{{"peer_id", request.peer_id}, {"name", request.name}}.dump());
}

std::optional<JoinAnswer> await_join_answer(const std::string& dir, std::string_view link,
                                            std::chrono::milliseconds limit) {
  auto path = step_path(dir, link, "result");
  if (!path) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  // With a limit of zero the file is never looked at.
  while (std::chrono::steady_clock::now() < until) {
    if (auto value = read_step(*path)) {
      std::remove(path->c_str());
      JoinAnswer answer;
      answer.approved = value->value("approved", false);
      if (answer.approved) {
        auto membership = decode_membership(value->value("membership", ""));
        // The result file is already gone here, so a membership that does not decode ends the wait
        // and looks like a timeout to the caller.
        if (!membership) return std::nullopt;
        answer.membership = std::move(*membership);
      }
      return answer;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

}  // namespace corvanta::sim
