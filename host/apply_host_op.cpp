#include "host/apply_host_op.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

namespace {

void create(ApplierState& state, const op::CreateView& op) {
  ViewPtr view = create_view(op.id, op.kind);
  switch (op.kind) {
    case ViewKind::Image: hooks().create_image_state(view.get()); break;
    case ViewKind::TextInput: hooks().create_text_field(view.get()); break;
    case ViewKind::Canvas: hooks().create_canvas_state(view.get()); break;
    default: break;
  }
  // The view registered before under this id stays where it is in the tree.
  ViewPtr previous = state.registry.add(op.id, std::move(view));
}

void insert(ApplierState& state, const op::InsertChild& op) {
  VyxView* parent = mounted_view(state.registry, op.parent);
  VyxView* child = mounted_view(state.registry, op.child);
  if (!parent || !child) return;
  if (view_kind(child) == ViewKind::InputAccessory) {
    log::debug(log::kTextInput, [&] { return "input accessory " + std::to_string(op.child) + " is not shown on Linux"; });
    return;
  }
  VyxView* before = op.has_before ? sibling_if_child(find_view(state.registry, op.before), parent) : nullptr;
  insert_child(parent, child, before);
}

void remove(ApplierState& state, const op::RemoveChild& op) {
  VyxView* view = mounted_view(state.registry, op.id);
  if (!view) return;
  hooks().update_text_selection(view);
  detach_view(view);
}

void remove_for_good(ApplierState& state, const op::DeleteView& op) {
  if (VyxView* view = state.registry.find(op.id)) hooks().install_file_drop(view, false);
  ViewPtr view = state.registry.take(op.id);
  if (!view) return;
  hooks().update_text_selection(view.get());
  hooks().release_hosted_shader(view.get());
  view_state_mut(view.get())->animation.reset();
  detach_view(view.get());
}

bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

void set_frame(ApplierState& state, const op::SetFrame& op) {
  if (op.id == 1) return;
  VyxView* view = mounted_view(state.registry, op.id);
  if (!view) return;
  ViewKind kind = view_kind(view);
  Rect frame{op.x, op.y, op.width, op.height};
  {
    auto s = view_state_mut(view);
    if (kind == ViewKind::NavigationLayer) {
      frame.x = s->frame.x;
      frame.y = s->frame.y;
    }
    if (s->frame == frame) return;
    // The size is compared with the frame stored before this operation.
    Rect previous = std::exchange(s->frame, frame);
    if (differs(previous.width, frame.width) || differs(previous.height, frame.height)) {
      gtk_widget_queue_allocate(GTK_WIDGET(view));
    }
  }
  relayout_view(view);
  switch (kind) {
    case ViewKind::Image: hooks().update_image_resolution(view); break;
    case ViewKind::NavigationContainer: break;
    case ViewKind::Canvas:
      set_content_dirty(view, true);
      gtk_widget_queue_draw(GTK_WIDGET(view));
      hooks().invalidate_view_backdrops(view);
      break;
    default: hooks().shader_view_resized(view); break;
  }
}

}  // namespace

void apply_host_op(ApplierState& state, const std::shared_ptr<Surface>&, const vyx::HostOp& host_op) {
  std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, op::CreateView>) {
          create(state, op);
        } else if constexpr (std::is_same_v<Op, op::InsertChild>) {
          insert(state, op);
        } else if constexpr (std::is_same_v<Op, op::RemoveChild>) {
          remove(state, op);
        } else if constexpr (std::is_same_v<Op, op::DeleteView>) {
          remove_for_good(state, op);
        } else if constexpr (std::is_same_v<Op, op::SetFrame>) {
          set_frame(state, op);
        } else if constexpr (std::is_same_v<Op, op::SetHostFlag>) {
          state.host_flag = op.flag;
        } else if constexpr (std::is_same_v<Op, op::SetLayoutAnimation>) {
          state.pending_layout_animation = op.config;
        }
      },
      host_op);
}

}  // namespace vyx::host
