#pragma once
// What the main window shows, as the workflow publishes it. Every writer
// copies, changes and compares; only a real change moves `sequence`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/enrollment_contract.hpp"
#include "src/app/workflow/mesh_row.hpp"

namespace corvanta::app::workflow {

struct WorkflowProjection {
  uint64_t sequence = 0;
  std::vector<MeshRow> meshes;
  std::optional<std::string> selected_mesh;
  uint8_t page = 0;
  std::optional<std::string> notice;
  uint64_t action_counter = 0;  // makes a repeated notice show again
  // Abandons armed per mesh, waiting for their confirmation.
  std::map<std::string, OperationId, std::less<>> abandon_confirmations;
  // Per-mesh draft text; a row shows the peer it names as selected.
  std::map<std::string, std::string, std::less<>> drafts;
  bool window_visible = true;
  bool guarded_recovery = false;
  uint8_t lifecycle = 0;  // 0 starting, 1 ready, 2 exiting, 3 ended
  // Why start-up failed; only the window shell writes it, into an otherwise
  // empty projection.
  std::optional<std::string> startup_failure;
  friend bool operator==(const WorkflowProjection&, const WorkflowProjection&) = default;
};

}  // namespace corvanta::app::workflow
