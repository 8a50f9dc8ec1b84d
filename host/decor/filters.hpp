#pragma once
// A view's filter list as snapshot pushes around everything the view paints.

#include <gtk/gtk.h>

#include <span>

#include "vyx/protocol/decoration.hpp"

namespace vyx::host {

// Pushes from the last filter to the first, so the first acts first; a run of
// colour filters becomes one colour matrix, none when it is the identity.
// Answers the number of pushes to pop.
int push_view_filters(GtkSnapshot* snapshot, std::span<const Filter> filters);

}  // namespace vyx::host
