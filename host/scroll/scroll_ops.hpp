#pragma once
// The operations and view commands that configure and move scroll
// containers. A view without a scroll state ignores them all.

#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/host_op.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;
struct ApplierState;

void set_scroll_axes(Surface& surface, VyxView* view, const op::SetScrollAxes& op);
void set_content_size(Surface& surface, VyxView* view, const op::SetContentSize& op);
void shift_scroll_offset(Surface& surface, VyxView* view, const op::ShiftScrollOffset& op);
void set_sticky_headers(Surface& surface, ApplierState& state, VyxView* view, const op::SetStickyHeaders& op);
void set_scroll_config(Surface& surface, VyxView* view, const op::SetScrollConfig& op);
void set_refreshing(Surface& surface, VyxView* view, const op::SetRefreshing& op);

// ScrollTo and ScrollToEnd, sent to a view that is not a text input.
void scroll_to_command(Surface& surface, VyxView* view, const cmd::ScrollTo& command);
void scroll_to_end_command(Surface& surface, VyxView* view, const cmd::ScrollToEnd& command);

}  // namespace vyx::host
