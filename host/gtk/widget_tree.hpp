#pragma once
// Small widget-tree functions of the host: device scale, focus release,
// restacking, and the snapped placement of a child.

#include <span>

#include "host/gtk/gtk_ptr.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

// The scale of the widget's native surface, else the widget's scale factor.
float widget_scale(GtkWidget* widget);

// Unsets the root's focus when it is the view or lies inside it.
void release_focus_within(GtkWidget* view);

// Makes the parent's children end with `ordered`, in that order; nothing
// moves when they already do.
void reorder_children(GtkWidget* parent, std::span<GtkWidget* const> ordered);

// Translation to (x, y) snapped to device pixels at `scale`, then the view's
// own transform. A pure translation with whole x and fractional y is nudged
// 1/256 px right, so the renderer never treats such an offset as aligned on
// one axis and not the other.
TransformPtr child_transform(const GskTransform* view_transform, float x, float y, float scale);

// A length for gtk_widget_allocate: rounded up, at least 0, at most INT_MAX
// (NaN gives 0).
int allocation_length(float length);

}  // namespace vyx::host
