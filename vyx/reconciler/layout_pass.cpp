// The layout of the mounted tree before each batch goes out, and the frames,
// content sizes, bounds and text positions it changed, sent to the host.
#include <algorithm>

#include "vyx/reconciler/mounted.hpp"

namespace vyx {

void Reconciler::relayout(Mounted& m) {
  ++relayouts_;
  mark_layout_dirty(m.layout);
  layout_dirty_ = true;
}

void Reconciler::mark_changed(Mounted& host) { changed_parents_.push_back(host.id); }

// The text positioned for the frame's content width, and its origin in the
// padding: a change of either sends the text again.
void Reconciler::emit_text_layout(Mounted& m, const Rect& f) {
  const EdgeInsets& pad = m.layout.style.padding;
  const EdgeInsets& border = m.layout.style.border;
  float inner = std::max(0.0f, f.width - pad.left - pad.right - border.left - border.right);
  TextOrigin origin{pad.left + border.left, pad.top + border.top};
  TextService* service = ctx_.text_service();
  if (service && (inner != m.positioned_width || !m.positioned)) {
    if (!m.measured) m.measured = service->build_text_layout(*m.content, {});
    if (m.measured) {
      m.positioned = service->position_text_layout(*m.measured, inner);
      m.positioned_width = inner;
      m.text_pending = true;
    }
  }
  if (!(origin == m.text_origin)) {
    m.text_origin = origin;
    m.text_pending = true;
  }
  if (m.text_pending) send_text(m);
}

void Reconciler::emit_field_layout(Mounted& m, const Rect& f) {
  // The host lays the native field out in the view's content box, and
  // only when told where: without this the field never shows.
  const EdgeInsets& pad = m.layout.style.padding;
  const EdgeInsets& border = m.layout.style.border;
  Rect field{pad.left + border.left, pad.top + border.top,
             std::max(0.0f, f.width - pad.left - pad.right - border.left - border.right),
             std::max(0.0f, f.height - pad.top - pad.bottom - border.top - border.bottom)};
  if (m.input->sent_field_frame != field) {
    m.input->sent_field_frame = field;
    ctx_.emit(op::SetTextInputLayout{{field.x, field.y, field.width, field.height}, m.id});
  }
}

void Reconciler::emit_layout(Mounted& m) {
  if (m.id != 1) {
    const Rect& f = m.layout.frame;
    if (!m.frame_sent || !(f == m.sent_frame)) {
      m.frame_sent = true;
      m.sent_frame = f;
      ctx_.emit(op::SetFrame{f.x, f.y, f.width, f.height, m.id});
    }
    if (m.kind == ElementKind::Scroll) {
      TextSize c = m.layout.content_size;
      if (c.width != m.sent_content.width || c.height != m.sent_content.height) {
        m.sent_content = c;
        ctx_.emit(op::SetContentSize{c.width, c.height, m.id});
      }
      scroll_offsets_[m.id].visible_height = f.height;
    }
    if (m.layout.descendant_bounds != m.sent_bounds) {
      m.sent_bounds = m.layout.descendant_bounds;
      ctx_.emit(op::SetDescendantBounds{m.sent_bounds, m.id});
    }
    if (m.kind == ElementKind::Text && m.content) emit_text_layout(m, f);
    if (m.kind == ElementKind::TextInput) emit_field_layout(m, f);
  }
  // Only the children of a node placed in this pass can have moved; layers
  // are visited on their own.
  if (m.id != 1 && m.layout.placed_pass < first_pass_) return;
  std::vector<Mounted*> kids;
  flatten(m, kids);
  for (Mounted* k : kids) {
    if (k->kind != ElementKind::Layer) emit_layout(*k);
  }
}

void Reconciler::layout_now() {
  ctx_.assert_engine_thread();
  layout_dirty_ = false;
  DisplayInfo d = ctx_.display().get_untracked();
  // The root element fills the surface, and so does every layer.
  std::vector<Mounted*> tops;
  flatten(*root_, tops);
  first_pass_ = current_layout_pass() + 1;
  for (Mounted* top : tops) {
    if (top->kind != ElementKind::Layer) compute_layout(top->layout, d.root_width, d.root_height);
  }
  for (Mounted* layer : layers_) compute_layout(layer->layout, d.root_width, d.root_height);
  emit_layout(*root_);
  for (Mounted* layer : layers_) emit_layout(*layer);
}

}  // namespace vyx
