#pragma once
// The worded peers of one mesh, in the order the model lists them.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/model_state.hpp"
#include "core/app/view/projection.hpp"
#include "core/base/shared_value.hpp"
#include "src/app/texts/peer_texts.hpp"

namespace corvanta::app::workflow {

// A member the daemon did not report reads as an offline peer with the
// member's name, role and adder. `own_role` is this device's role in the mesh.
// `member_ids_unique` as ordered_peer_rows takes it.
std::vector<texts::PeerRow> mesh_peer_texts(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role,
                                            bool member_ids_unique = false);

// The worded peers last made for each mesh, with what they were made from.
// A mesh's daemon rows and member rows are compared by identity: a build
// that finds the very lists of the last one (the model changed elsewhere,
// or the refresh brought a status but no new peers) gets the same shared
// rows back instead of wording every peer again, and whoever compares them
// later sees them equal without looking inside. Shared by the copies of the
// workflow state that builds take; safe from any thread.
class PeerTextsMemo {
 public:
  SharedList<texts::PeerRow> rows(const MeshSnapshot& mesh, const std::optional<OwnRole>& own_role);
  // Forgets the meshes not named: they are gone from the model.
  void keep_only(const std::vector<std::string>& meshes);

 private:
  struct Made {
    SharedList<control::PeerEntryWire> records;
    std::optional<SharedList<control::MemberRowWire>> members;
    std::optional<std::string> self;
    std::optional<OwnRole> own_role;
    bool presence_unknown = false;
    uint8_t daemon_desktop = 0;
    bool member_ids_unique = false;  // of `members`, found once per member list
    SharedList<texts::PeerRow> rows;
  };
  std::mutex mutex_;
  std::map<std::string, Made, std::less<>> made_;
};

}  // namespace corvanta::app::workflow
