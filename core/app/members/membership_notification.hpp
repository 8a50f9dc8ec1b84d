#pragma once
// Telling the user that a mesh's member list gained or lost members. The
// model calls the sink after its locks are released; the sink reports nothing.

#include <string>
#include <string_view>

namespace corvanta::app {

struct MembershipChange {
  enum class Kind { Added, Removed };
  Kind kind = Kind::Added;
  std::string name;  // the member's name, or the start of its peer id when it has none
  friend bool operator==(const MembershipChange&, const MembershipChange&) = default;
};

class MembershipNotificationSink {
 public:
  virtual ~MembershipNotificationSink() = default;
  virtual void notify_membership_changed(const MembershipChange& change, std::string_view mesh_name) = 0;
};

}  // namespace corvanta::app
