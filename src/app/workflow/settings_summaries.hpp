#pragma once
// Each mesh row's settings summary, worded from its settings entry's draft.

#include "src/app/workflow/workflow_projection.hpp"

namespace corvanta::app::workflow {

// Fills `settings` of every row that has a settings entry and clears it on
// the others. Launch at login is the page's own business, so the summary
// always reads it as unavailable.
void attach_settings_summaries(WorkflowProjection& projection);

}  // namespace corvanta::app::workflow
