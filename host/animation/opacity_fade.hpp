#pragma once
// Opacity fades driven by a widget's frame clock, eased out quadratically.
// A widget runs at most one fade: a new one replaces the running one. GTK
// thread only.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;
typedef struct _VyxView VyxView;

namespace vyx::host {

// The share of a fade done at `elapsed_us` into it: 1 once the duration has
// passed, and at once for a duration of 0 (or less).
double fade_progress(int64_t elapsed_us, double duration_ms);
// The opacity at progress `d`: from + (to - from)·(1 - (1 - d)²).
double faded_opacity(double from, double to, double d);

// Fades the widget's opacity from `from` to `to`; its first frame starts it.
void attach_opacity_fade(GtkWidget* widget, double duration_ms, double from, double to);
// Fades the widget out from `from` to 0, then detaches it from `parent`
// when it is still there.
void attach_fade_out(GtkWidget* widget, double duration_ms, double from, VyxView* parent);

}  // namespace vyx::host
