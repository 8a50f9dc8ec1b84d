#pragma once
// Layout animations: a batch may ask that the views it inserts fade or grow
// in, that the frames it sets move there over time, and that the views it
// removes fade or shrink away first. Each animating view keeps one animation
// record, stepped from a tick callback on its own widget while it runs.

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "host/view/view_state.hpp"
#include "vyx/animation/animation_evaluator.hpp"
#include "vyx/protocol/layout_animation.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;
using PendingLayoutAnimation = std::optional<LayoutAnimationConfig>;

// The framework's evaluator, or the one installed (not owned; null restores
// the framework's).
vyx::AnimationEvaluator& animation_evaluator();
void set_animation_evaluator(vyx::AnimationEvaluator* evaluator);

// Navigation views, input accessories and the children of navigation
// containers move by navigation's own transitions.
bool excluded_from_layout_animation(VyxView* view);

// Where a running frame animation ends.
std::optional<Rect> animation_end_frame(VyxView* view);

// After SetFrame stored the new frame: moves there from `previous` instead.
void animate_frame_change(const Surface& surface, VyxView* view, const Rect& previous,
                          const PendingLayoutAnimation& pending);
// After an insertion: brings back a view that was going away, and fades or
// grows in a view that was never laid out.
void animate_appear(const Surface& surface, VyxView* view, const PendingLayoutAnimation& pending);
// Before a removal: true when the view goes away by animation, which then
// takes it out of the tree itself.
bool animate_exit(const Surface& surface, VyxView* view, const PendingLayoutAnimation& pending);
void animate_style_change(const Surface& surface, VyxView* view, const ViewStyle& previous);
void animate_text_change(const Surface& surface, VyxView* view, const std::shared_ptr<const TextContent>& previous,
                         const std::shared_ptr<const TextContent>& next);
void drop_animation(VyxView* view);

// The view's tick callback while its record runs.
gboolean on_layout_animation_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);

}  // namespace vyx::host
