#include "src/app/workflow/settings_status_text.hpp"

namespace corvanta::app::workflow {

std::string settings_status_text(const MeshSnapshot& mesh) {
  if (mesh.progress && !mesh.connection_operation) return *mesh.progress;
  return mesh.notice.value_or(std::string());
}

}  // namespace corvanta::app::workflow
