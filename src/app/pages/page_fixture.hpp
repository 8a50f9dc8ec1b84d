#pragma once
// The main window's body on the headless host, fed with made-up projections:
// tests publish a projection as the window shell does, find what the pages
// show by id, label or text, press, type and press keys, and read what the
// pages posted.

#include <optional>
#include <string>
#include <vector>

#include "src/app/view/font_class.hpp"
#include "src/app/view/view_context.hpp"
#include "vyx/testing/harness.hpp"

namespace corvanta::app::pages::testing {

using vyx::testing::TestNode;

// A mesh row as the workflow would publish it.
inline workflow::MeshRow made_up_mesh(std::string instance, std::string name) {
  workflow::MeshRow row;
  row.instance = std::move(instance);
  row.name = name;
  row.display_name = std::move(name);
  row.status_text = "Stopped";
  return row;
}

// A ready projection listing `meshes`, each with a settings entry of its own.
inline workflow::WorkflowProjection made_up_projection(std::vector<workflow::MeshRow> meshes) {
  workflow::WorkflowProjection projection;
  projection.lifecycle = workflow::Lifecycle::Ready;
  for (const workflow::MeshRow& row : meshes) {
    workflow::SettingsEditState edit;
    edit.token = OperationToken{7, 1};
    projection.settings_edits.emplace(row.instance, edit);
  }
  projection.meshes = std::move(meshes);
  return projection;
}

class PageFixture {
 public:
  explicit PageFixture(float width = 640, float height = 480, uint8_t font_class = 2) : h(width, height) {
    view::set_font_class(font_class);
  }
  ~PageFixture() { view::set_font_class(0); }

  // The whole body, as the window shell mounts it.
  void mount_main_window() { h.mount(view::application_element(context)); }
  void mount(vyx::Element element) { h.mount(std::move(element)); }

  // Publishes as the window's pump does, then lets the engine settle.
  void publish(const std::optional<workflow::WorkflowProjection>& projection) {
    view::publish_view(context, view::ViewSnapshot{projection});
    h.update();
  }

  const TestNode* by_id(const std::string& id) const { return find(1, [&](const TestNode& n) {
      return n.props && n.props->identifier && *n.props->identifier == id;
    }); }
  const TestNode* by_label(const std::string& label) const { return h.labelled(label); }
  const TestNode* by_text(const std::string& text) const { return h.host->find_text(text); }
  // Every text shown, in document order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    collect_texts(1, out);
    return out;
  }

  bool press(const TestNode* node) { return node && h.event(node->id, vyx::ViewEventKind::Press); }
  bool hover(const TestNode* node) { return node && h.event(node->id, vyx::ViewEventKind::MouseEnter); }
  bool type(const TestNode* node, std::string text) {
    if (!node || !h.host->type_text(node->id, std::move(text))) return false;
    h.update();
    return true;
  }
  bool key(vyx::KeyKind kind, bool shift = false, char32_t character = 0) {
    auto list = h.host->shortcuts();
    if (!list) return false;
    for (const vyx::ShortcutSpec& s : *list) {
      if (s.key_kind == kind && s.shift == shift && s.character == character) {
        h.host->press_shortcut(s.id);
        h.update();
        return true;
      }
    }
    return false;
  }
  bool tab() { return key(vyx::KeyKind::Tab); }
  bool space() { return key(vyx::KeyKind::Character, false, U' '); }

  // What the pages posted since the last call, in order.
  std::vector<workflow::UiAction> posted() {
    std::vector<workflow::UiAction> out;
    while (std::optional<workflow::UiAction> action = context.actions->receiver.try_recv()) out.push_back(*action);
    return out;
  }

  view::AppViewContext context = view::new_view_context();
  vyx::testing::Harness h;

 private:
  template <typename Pred>
  const TestNode* find(uint32_t id, const Pred& pred) const {
    const TestNode* n = h.host->node(id);
    if (!n) return nullptr;
    if (pred(*n)) return n;
    for (uint32_t kid : n->children) {
      if (const TestNode* found = find(kid, pred)) return found;
    }
    return nullptr;
  }
  void collect_texts(uint32_t id, std::vector<std::string>& out) const {
    const TestNode* n = h.host->node(id);
    if (!n) return;
    if (n->text) out.push_back(h.host->text_of(id));
    for (uint32_t kid : n->children) collect_texts(kid, out);
  }
};

}  // namespace corvanta::app::pages::testing
