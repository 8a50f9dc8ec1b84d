#pragma once
// The line a mesh's settings entry shows: what its settings operation is
// doing, else what the mesh last had to say. A start or stop speaks through
// the header instead.

#include <string>

#include "core/app/model_state.hpp"

namespace corvanta::app::workflow {

// The progress of a running operation that is not a start or stop ("Saving…",
// "Applying…", "Reloading…"), else the mesh's notice, else empty. A notice
// that only restates a recorded conflict is left out: the bar then shows the
// outcome's sentence.
std::string settings_status_text(const MeshSnapshot& mesh);

}  // namespace corvanta::app::workflow
