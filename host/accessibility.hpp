#pragma once
// Views as accessible objects: the role, label, description, value and
// states of each view follow its props, kind, event subscriptions and text.
// A snapshot of what GTK was last told keeps updates to the differences.
// Roles are set while a widget is outside any window, where GTK accepts a
// change: new views get theirs before they are inserted, and a shown view
// whose role changes is taken out and put back at the same place.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/view_actions.hpp"
#include "host/view_registry.hpp"
#include "host/view_state.hpp"
#include "vyx/protocol/host_op.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

// What GTK was last told about a view.
struct AccessibilitySnapshot {
  struct Value {
    std::optional<float> min;
    std::optional<float> max;
    std::optional<float> now;
    std::optional<std::string> text;
    friend bool operator==(const Value&, const Value&) = default;
  };
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<Value> value;  // range roles only
  std::optional<uint32_t> level;
  bool disabled = false;
  bool selected = false;
  bool busy = false;
  bool hidden = false;
  std::optional<bool> expanded;
  std::optional<CheckState> checked_or_pressed;
  GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_GENERIC;
  // The view may hold the keyboard focus, and what its action interface offers.
  bool focusable = false;
  ViewAction action = ViewAction::None;
  friend bool operator==(const AccessibilitySnapshot&, const AccessibilitySnapshot&) = default;
};

// A view reacts to presses when it listens to press or long press.
bool is_pressable(const EventMask& mask);

GtkAccessibleRole accessible_role_for(const ViewProps& props, ViewKind kind, bool pressable);

// Computes the roles of the views a batch creates, before its first
// operation; they wait in the surface's applier state.
void accessibility_prepass(ApplierState& state, const vyx::OpBatch& batch);
// Sets the role the pre-pass computed for a new view, before it enters a window.
void apply_pending_role(ApplierState& state, VyxView* view);

// Brings GTK in step with the view; answers whether the label changed (never
// on the first refresh of a view).
bool refresh_accessibility(VyxView* view);

// Names the widget after the props' identifier, then refreshes.
void apply_widget_name(VyxView* view);
// Replaces the props' label and refreshes, unless it is the same label.
void set_accessibility_label(VyxView* view, std::shared_ptr<const std::string> label);
void refresh_if_hidden_changed(VyxView* view, bool was_hidden);
// After a text change: refreshes, and announces the new text inside a live
// region. A view's first text is not announced.
void announce_text_change(VyxView* view);

// Calls made into GTK's accessible interface on this thread so far.
uint64_t accessibility_gtk_calls();

}  // namespace vyx::host
