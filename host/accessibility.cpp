/*
 * Turns a view's state into the facts a screen reader needs and tells GTK only what changed.
 * compute builds a snapshot from props, kind, events, style and text; refresh_accessibility
 * compares it with the stored one, then updates role, properties, states, focus and action before
 * storing the new one. The setters and announce_text_change edit or read the state first and then
 * go through that refresh. New views take a second path: the pre-pass fills pending_roles from the
 * batch, and apply_pending_role uses up one entry per view.
 */
#include "host/accessibility.hpp"

#include <array>
#include <climits>
#include <unordered_map>
#include <vector>

#include "host/gtk_compat.hpp"
#include "host/text_input.hpp"
#include "host/view_registry.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

namespace {

uint64_t& gtk_calls() {
  thread_local uint64_t calls = 0;
  return calls;
}

// Does not check whether the widget is in a window: change_role sorts that out before it calls,
// and apply_pending_role relies on its own caller.
void set_role(GtkWidget* widget, GtkAccessibleRole role) {
  ++gtk_calls();
  g_object_set(widget, "accessible-role", role, nullptr);
}

// The framework's roles 1 to 42 (index 0, "none", depends on the view).
constexpr std::array<GtkAccessibleRole, 43> kRoleTable = {
    GTK_ACCESSIBLE_ROLE_GENERIC,  // none: see accessible_role_for
    GTK_ACCESSIBLE_ROLE_BUTTON,
    GTK_ACCESSIBLE_ROLE_LINK,
    GTK_ACCESSIBLE_ROLE_SEARCH_BOX,
    GTK_ACCESSIBLE_ROLE_IMG,
    GTK_ACCESSIBLE_ROLE_BUTTON,
    GTK_ACCESSIBLE_ROLE_BUTTON,
    GTK_ACCESSIBLE_ROLE_LABEL,
    GTK_ACCESSIBLE_ROLE_SLIDER,
    GTK_ACCESSIBLE_ROLE_HEADING,
    GTK_ACCESSIBLE_ROLE_STATUS,
    GTK_ACCESSIBLE_ROLE_ALERT,
    GTK_ACCESSIBLE_ROLE_CHECKBOX,
    GTK_ACCESSIBLE_ROLE_COMBO_BOX,
    GTK_ACCESSIBLE_ROLE_MENU,
    GTK_ACCESSIBLE_ROLE_MENU_BAR,
    GTK_ACCESSIBLE_ROLE_MENU_ITEM,
    GTK_ACCESSIBLE_ROLE_PROGRESS_BAR,
    GTK_ACCESSIBLE_ROLE_RADIO,
    GTK_ACCESSIBLE_ROLE_RADIO_GROUP,
    GTK_ACCESSIBLE_ROLE_SCROLLBAR,
    GTK_ACCESSIBLE_ROLE_SPIN_BUTTON,
    GTK_ACCESSIBLE_ROLE_SWITCH,
    GTK_ACCESSIBLE_ROLE_TAB,
    GTK_ACCESSIBLE_ROLE_TAB_LIST,
    GTK_ACCESSIBLE_ROLE_TIMER,
    GTK_ACCESSIBLE_ROLE_TOOLBAR,
    GTK_ACCESSIBLE_ROLE_LIST,
    GTK_ACCESSIBLE_ROLE_GRID,
    GTK_ACCESSIBLE_ROLE_TABLE,
    GTK_ACCESSIBLE_ROLE_ROW,
    GTK_ACCESSIBLE_ROLE_CELL,
    GTK_ACCESSIBLE_ROLE_COLUMN_HEADER,
    GTK_ACCESSIBLE_ROLE_ROW_GROUP,
    GTK_ACCESSIBLE_ROLE_LIST_BOX,
    GTK_ACCESSIBLE_ROLE_OPTION,
    GTK_ACCESSIBLE_ROLE_GROUP,
    GTK_ACCESSIBLE_ROLE_REGION,
    GTK_ACCESSIBLE_ROLE_NAVIGATION,
    GTK_ACCESSIBLE_ROLE_TREE,
    GTK_ACCESSIBLE_ROLE_TREE_ITEM,
    GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX,
    GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO,
};
// Compares lengths only. A role name added without a table entry stops the build, but the order of
// the entries has to be kept by hand.
static_assert(kRoleTable.size() == kAccessibilityRoleNames.size());

// The index of GTK_ACCESSIBLE_ROLE_MENU_ITEM in kRoleTable; it has to move if the table does.
constexpr uint8_t kRoleMenuItem = 16;

// Decides where compute puts a view's value: into the numeric value properties for these roles,
// into the description for others.
bool is_range_role(GtkAccessibleRole role) {
  switch (role) {
    case GTK_ACCESSIBLE_ROLE_METER:
    case GTK_ACCESSIBLE_ROLE_PROGRESS_BAR:
    case GTK_ACCESSIBLE_ROLE_SCROLLBAR:
    case GTK_ACCESSIBLE_ROLE_SLIDER:
    case GTK_ACCESSIBLE_ROLE_SPIN_BUTTON: return true;
    default: return false;
  }
}

// Copies the string, so a snapshot keeps its old text after the props change. Null becomes
// nullopt, while an empty string still counts as present.
std::optional<std::string> text_of(const std::shared_ptr<const std::string>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Two nulls are equal, but null and an empty string differ.
bool same_text(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
  return a == b || (a && b && *a == *b);
}

// What GTK should know about the view now.
AccessibilitySnapshot compute(const ViewState& s) {
  const ViewProps& p = *s.props;
  AccessibilitySnapshot next;
  // The role comes first because the value, the checked state and the action below depend on it.
  next.role = accessible_role_for(p, s.kind, is_pressable(s.event_mask));
  next.label = text_of(p.label);
  // The view's own text stands in only when the label is absent; an empty label still wins over
  // it.
  if (!next.label && s.text) next.label = s.text->text;

  std::optional<std::string> value_text;
  if (p.value) {
    if (is_range_role(next.role)) {
      next.value = AccessibilitySnapshot::Value{p.value->min, p.value->max, p.value->now, text_of(p.value->text)};
    } else {
      // Outside the range roles the numbers are dropped and only the value's text survives, as
      // part of the description.
      value_text = text_of(p.value->text);
    }
  }
  std::optional<std::string> hint = text_of(p.hint);
  if (value_text && hint) {
    // A value text "3 of 5" with the hint "Opens the list" reads "3 of 5. Opens the list".
    next.description = *value_text + ". " + *hint;
  } else {
    next.description = value_text ? value_text : hint;
  }
  next.level = p.level;
  next.disabled = p.disabled;
  next.selected = p.selected;
  next.busy = p.busy;
  next.hidden = s.style->hidden || p.hidden;
  next.expanded = p.expanded;
  // A button without a pressed value falls back to checked, and update_states then reports that as
  // the pressed state, since check_kind goes by role.
  next.checked_or_pressed = next.role == GTK_ACCESSIBLE_ROLE_BUTTON && p.pressed ? p.pressed : p.checked;
  // A text field's own text widget takes the focus and acts; the view around
  // it neither.
  if (s.kind != ViewKind::TextInput) {
    next.focusable = p.focusable && !p.disabled;
    next.action = view_action_for(next.role, is_pressable(s.event_mask), p.disabled, p.accessible.value_or(true));
  }
  return next;
}

// GTK accepts a role only while the widget is outside a window: a shown
// widget leaves its parent for the change and returns before the same sibling.
void change_role(GtkWidget* widget, GtkAccessibleRole role) {
  if (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)) == role) return;
  GtkWidget* parent = gtk_widget_get_parent(widget);
  // Outside a window the role can be set in place, without disturbing the parent.
  if (!parent || !gtk_widget_get_root(widget)) {
    set_role(widget, role);
    return;
  }
  // Read before unparenting, which clears the sibling links. Null means the widget was last, and
  // inserting before null puts it last again.
  GtkWidget* next = gtk_widget_get_next_sibling(widget);
  // Unparenting drops the parent's reference; this one keeps the widget alive until it is inserted
  // again.
  ViewPtr hold = ref_view(VYX_VIEW(widget));
  gtk_widget_unparent(widget);
  set_role(widget, role);
  gtk_widget_insert_before(widget, parent, next);
}

// Owns the values handed to GTK as one contiguous array and unsets each at the end, which frees
// the copied strings. Copying is off because two owners would unset the same string twice.
class GValues {
 public:
  GValues() = default;
  GValues(const GValues&) = delete;
  GValues& operator=(const GValues&) = delete;
  ~GValues() {
    for (GValue& v : values_) g_value_unset(&v);
  }
  GValue* add(GType type) {
    values_.push_back(G_VALUE_INIT);
    // The pointer is good only until the next add may move the array, so callers fill the value at
    // once.
    return g_value_init(&values_.back(), type);
  }
  GValue* data() { return values_.data(); }
  void reserve(std::size_t n) { values_.reserve(n); }

 private:
  std::vector<GValue> values_;
};

// A null `old` means the first refresh: whatever is present is sent and nothing is reset. `set`
// and `values` run in parallel, so each push to one needs exactly one add to the other, in the
// same order.
void update_properties(GtkAccessible* accessible, const AccessibilitySnapshot* old, const AccessibilitySnapshot& next) {
  std::vector<GtkAccessibleProperty> set;
  std::vector<GtkAccessibleProperty> reset;
  GValues values;
  values.reserve(8);
  auto text = [&](GtkAccessibleProperty property, const std::optional<std::string>& was,
                  const std::optional<std::string>& now) {
    if (old && was == now) return;
    if (now) {
      set.push_back(property);
      g_value_set_string(values.add(G_TYPE_STRING), now->c_str());
    } else if (was) {
      reset.push_back(property);
    }
  };
  auto number = [&](GtkAccessibleProperty property, std::optional<float> was, std::optional<float> now) {
    if (old && was == now) return;
    if (now) {
      set.push_back(property);
      g_value_set_double(values.add(G_TYPE_DOUBLE), *now);
    } else if (was) {
      reset.push_back(property);
    }
  };
  text(GTK_ACCESSIBLE_PROPERTY_LABEL, old ? old->label : std::nullopt, next.label);
  text(GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, old ? old->description : std::nullopt, next.description);
  // Stands in for a missing value so the fields can be compared one by one. Going from 0, 100, 40
  // to 0, 100, 55 sends only VALUE_NOW; losing the value resets the fields that were set.
  const AccessibilitySnapshot::Value none;
  const auto& was_value = old && old->value ? *old->value : none;
  const auto& value = next.value ? *next.value : none;
  number(GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, was_value.min, value.min);
  number(GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, was_value.max, value.max);
  number(GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, was_value.now, value.now);
  text(GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, was_value.text, value.text);
  const std::optional<uint32_t> was_level = old ? old->level : std::nullopt;
  if (!old || was_level != next.level) {
    if (next.level) {
      set.push_back(GTK_ACCESSIBLE_PROPERTY_LEVEL);
      // The level is unsigned but GTK takes an int: 3000000000 is sent as 2147483647 instead of
      // turning negative.
      g_value_set_int(values.add(G_TYPE_INT), static_cast<int>(std::min<uint32_t>(*next.level, INT_MAX)));
    } else if (was_level) {
      reset.push_back(GTK_ACCESSIBLE_PROPERTY_LEVEL);
    }
  }
  if (!set.empty()) {
    ++gtk_calls();
    gtk_accessible_update_property_value(accessible, static_cast<int>(set.size()), set.data(), values.data());
  }
  for (GtkAccessibleProperty property : reset) {
    ++gtk_calls();
    gtk_accessible_reset_property(accessible, property);
  }
}

int tristate(CheckState state) {
  switch (state) {
    case CheckState::False: return GTK_ACCESSIBLE_TRISTATE_FALSE;
    case CheckState::True: return GTK_ACCESSIBLE_TRISTATE_TRUE;
    case CheckState::Mixed: return GTK_ACCESSIBLE_TRISTATE_MIXED;
  }
  // Reached only by a value outside the enumerators, which is reported as unchecked.
  return GTK_ACCESSIBLE_TRISTATE_FALSE;
}

// The same check value goes to a different GTK state depending on the role, so a role change can
// require moving it.
GtkAccessibleState check_kind(GtkAccessibleRole role) {
  return role == GTK_ACCESSIBLE_ROLE_BUTTON ? GTK_ACCESSIBLE_STATE_PRESSED : GTK_ACCESSIBLE_STATE_CHECKED;
}

void update_states(GtkAccessible* accessible, const AccessibilitySnapshot* old, const AccessibilitySnapshot& next) {
  std::vector<GtkAccessibleState> set;
  std::vector<GtkAccessibleState> reset;
  GValues values;
  values.reserve(6);
  // GTK takes the states that may also be undefined as integers.
  auto flag = [&](GtkAccessibleState state, bool was, bool now, GType type) {
    // False is not sent as a value: a flag that was true is reset, and one that was never set is
    // left alone.
    if (now && (!old || !was)) {
      set.push_back(state);
      GValue* v = values.add(type);
      if (type == G_TYPE_BOOLEAN) {
        g_value_set_boolean(v, TRUE);
      } else {
        g_value_set_int(v, TRUE);
      }
    } else if (!now && old && was) {
      reset.push_back(state);
    }
  };
  flag(GTK_ACCESSIBLE_STATE_DISABLED, old && old->disabled, next.disabled, G_TYPE_BOOLEAN);
  flag(GTK_ACCESSIBLE_STATE_SELECTED, old && old->selected, next.selected, G_TYPE_INT);
  flag(GTK_ACCESSIBLE_STATE_BUSY, old && old->busy, next.busy, G_TYPE_BOOLEAN);
  flag(GTK_ACCESSIBLE_STATE_HIDDEN, old && old->hidden, next.hidden, G_TYPE_BOOLEAN);

  const std::optional<bool> was_expanded = old ? old->expanded : std::nullopt;
  // Unlike the flags above, false is sent here, because a collapsed view differs from one that
  // cannot expand. Only an absent value resets the state.
  if (next.expanded && (!old || was_expanded != next.expanded)) {
    set.push_back(GTK_ACCESSIBLE_STATE_EXPANDED);
    g_value_set_int(values.add(G_TYPE_INT), *next.expanded ? TRUE : FALSE);
  } else if (!next.expanded && was_expanded) {
    reset.push_back(GTK_ACCESSIBLE_STATE_EXPANDED);
  }

  const GtkAccessibleState kind = check_kind(next.role);
  const std::optional<CheckState> was_check = old ? old->checked_or_pressed : std::nullopt;
  // When a checkbox that is checked becomes a button, CHECKED is reset and PRESSED is set to true,
  // even though the value itself did not change.
  const bool kind_moved = old && check_kind(old->role) != kind;
  if (was_check && (!next.checked_or_pressed || kind_moved)) reset.push_back(check_kind(old->role));
  if (next.checked_or_pressed && (!old || kind_moved || was_check != next.checked_or_pressed)) {
    set.push_back(kind);
    g_value_set_int(values.add(G_TYPE_INT), tristate(*next.checked_or_pressed));
  }

  // No state lands in both lists in one pass, so a reset cannot undo a value being set.
  for (GtkAccessibleState state : reset) {
    ++gtk_calls();
    gtk_accessible_reset_state(accessible, state);
  }
  if (!set.empty()) {
    ++gtk_calls();
    gtk_accessible_update_state_value(accessible, static_cast<int>(set.size()), set.data(), values.data());
  }
}

// Anything but Assertive gives medium priority; both callers filter out Off beforehand.
compat::AnnouncePriority priority_of(LiveRegion region) {
  return region == LiveRegion::Assertive ? compat::AnnouncePriority::High : compat::AnnouncePriority::Medium;
}

// The nearest view above, past any widget that is not a view.
VyxView* enclosing_view(VyxView* view) {
  for (GtkWidget* w = gtk_widget_get_parent(GTK_WIDGET(view)); w; w = gtk_widget_get_parent(w)) {
    if (VYX_IS_VIEW(w)) return VYX_VIEW(w);
  }
  return nullptr;
}

}  // namespace

bool is_pressable(const EventMask& mask) {
  return mask.has(ViewEventKind::Press) || mask.has(ViewEventKind::LongPress);
}

// An explicit role from 1 to 42 wins. Zero or an index past the table falls back to the view's
// kind, then to its label and whether it can be pressed; an unset `accessible` counts as true.
GtkAccessibleRole accessible_role_for(const ViewProps& props, ViewKind kind, bool pressable) {
  const bool accessible = props.accessible.value_or(true);
  if (props.role == 0 || props.role >= kRoleTable.size()) {
    if (kind == ViewKind::Text) return GTK_ACCESSIBLE_ROLE_LABEL;
    // The field's own text widget is the text box: only it can hand its
    // value to a screen reader. The view around it stays out of the way.
    if (kind == ViewKind::TextInput) return GTK_ACCESSIBLE_ROLE_GENERIC;
    // Tested before the press check, so a labelled image stays an image even when it can be
    // pressed; without a label it may become a button.
    if (kind == ViewKind::Image && props.label) return GTK_ACCESSIBLE_ROLE_IMG;
    if (pressable && accessible) return GTK_ACCESSIBLE_ROLE_BUTTON;
    return props.label && accessible ? GTK_ACCESSIBLE_ROLE_GROUP : GTK_ACCESSIBLE_ROLE_GENERIC;
  }
  // Presence counts, not the value: an unchecked item is still a checkbox item.
  if (props.role == kRoleMenuItem && props.checked) return GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX;
  return kRoleTable[props.role];
}

// Collects kind, event mask and props per new view in one pass, the last mask and props winning.
// Operations on a view not yet created in this batch are skipped.
void accessibility_prepass(ApplierState& state, const vyx::OpBatch& batch) {
  struct Created {
    ViewKind kind;
    bool pressable = false;
    const ViewProps* props = nullptr;
  };
  std::unordered_map<uint32_t, Created> created;
  for (const HostOp& op : batch) {
    if (const auto* c = std::get_if<op::CreateView>(&op)) {
      created[c->id] = Created{c->kind};
    } else if (const auto* m = std::get_if<op::SetEventMask>(&op)) {
      if (auto it = created.find(m->id); it != created.end()) it->second.pressable = is_pressable(m->mask);
    } else if (const auto* p = std::get_if<op::SetViewProps>(&op)) {
      // Borrowed from the batch, which outlives this function's use of it.
      if (auto it = created.find(p->id); it != created.end() && p->props) it->second.props = p->props.get();
    }
  }
  if (created.empty()) return;
  auto& roles = state.pending_roles;
  // Drops roles an earlier batch left unclaimed. A batch that creates no views has returned
  // already and leaves them waiting.
  roles.clear();
  const ViewProps defaults;
  for (const auto& [id, c] : created) {
    GtkAccessibleRole role = accessible_role_for(c.props ? *c.props : defaults, c.kind, c.pressable);
    // Generic roles are left out: apply_pending_role finds no entry and does not touch the widget.
    if (role != GTK_ACCESSIBLE_ROLE_GENERIC) roles.emplace(id, role);
  }
}

void apply_pending_role(ApplierState& state, VyxView* view) {
  auto& roles = state.pending_roles;
  auto it = roles.find(view_state(view)->node_id);
  if (it == roles.end()) return;
  auto role = static_cast<GtkAccessibleRole>(it->second);
  // The role was copied out first, since erasing invalidates the iterator. A second call for the
  // same view finds nothing and does nothing.
  roles.erase(it);
  set_role(GTK_WIDGET(view), role);
}

bool refresh_accessibility(VyxView* view) {
  AccessibilitySnapshot next;
  std::shared_ptr<AccessibilitySnapshot> old;
  LiveRegion live_region;
  bool has_text;
  {
    auto s = view_state(view);
    next = compute(*s);
    // Sharing ownership keeps the old snapshot alive through the GTK calls, even if the state gets
    // another one meanwhile.
    old = s->accessibility;
    live_region = s->props->live_region;
    has_text = s->text != nullptr;
  }
  if (old && *old == next) return false;

  // GTK is called with the state released: taking a widget out of its
  // window runs handlers that read the view again.
  GtkWidget* widget = GTK_WIDGET(view);
  change_role(widget, next.role);
  // A text field's label, description and states belong to its text widget.
  GtkWidget* field = text_field_accessible(view);
  GtkAccessible* target = GTK_ACCESSIBLE(field ? field : widget);
  update_properties(target, old.get(), next);
  update_states(target, old.get(), next);
  // With no earlier snapshot the widget is taken as not focusable, so a first refresh calls GTK
  // only to turn focus on. The action below follows the same rule with None.
  if (next.focusable != (old && old->focusable)) {
    ++gtk_calls();
    gtk_widget_set_focusable(widget, next.focusable);
  }
  if (next.action != (old ? old->action : ViewAction::None)) {
    ++gtk_calls();
    offer_view_action(view, next.action);
  }

  const bool label_changed = old && old->label != next.label;
  // Views with text are left to announce_text_change, otherwise one change would be spoken twice.
  // A removed label is silent but still counts as changed in the result.
  if (live_region != LiveRegion::Off && !has_text && label_changed && next.label) {
    compat::announce(widget, *next.label, priority_of(live_region));
  }
  // Must stay last: it moves `next` away, and the stored snapshot stands for what GTK has already
  // been told.
  view_state_mut(view)->accessibility = std::make_shared<AccessibilitySnapshot>(std::move(next));
  return label_changed;
}

void apply_widget_name(VyxView* view) {
  std::shared_ptr<const std::string> identifier;
  bool changed;
  {
    auto s = view_state_mut(view);
    identifier = s->props->identifier;
    changed = !same_text(identifier, s->widget_name);
    // widget_name remembers the identifier last applied, so an equal one does not rename the
    // widget. Without an identifier the name goes back to "VyxView".
    if (changed) s->widget_name = identifier;
  }
  if (changed) gtk_widget_set_name(GTK_WIDGET(view), identifier ? identifier->c_str() : "VyxView");
  // Runs even when the name is unchanged, since other props may have changed.
  refresh_accessibility(view);
}

void set_accessibility_label(VyxView* view, std::shared_ptr<const std::string> label) {
  {
    auto s = view_state_mut(view);
    if (same_text(s->props->label, label)) return;
    s->props.edit().label = std::move(label);
  }
  refresh_accessibility(view);
}

// `was_hidden` is the style's flag from before the change. If the props hide the view anyway, the
// refresh finds an equal snapshot and stops.
void refresh_if_hidden_changed(VyxView* view, bool was_hidden) {
  if (view_state(view)->style->hidden != was_hidden) refresh_accessibility(view);
}

void announce_text_change(VyxView* view) {
  bool had_text;
  std::string text;
  {
    auto s = view_state_mut(view);
    if (!s->text) return;
    // New content with the same characters has nothing new to say.
    if (s->last_text == s->text || (s->last_text && s->last_text->text == s->text->text)) return;
    had_text = s->last_text != nullptr;
    s->last_text = s->text;
    text = s->text->text;
  }
  // The refresh comes first in the condition so that it also runs for a first text. It answers
  // false when the props' own label covers the text: "3" becoming "4" is spoken for a view without
  // a label, not for one labelled "Score".
  if (!refresh_accessibility(view) || !had_text) return;
  // Starts at the view itself and goes outwards. The nearest live region sets the priority and
  // ends the walk, so nested regions do not repeat the text.
  for (VyxView* v = view; v; v = enclosing_view(v)) {
    const LiveRegion region = view_state(v)->props->live_region;
    if (region == LiveRegion::Off) continue;
    compat::announce(GTK_WIDGET(view), text, priority_of(region));
    return;
  }
}

uint64_t accessibility_gtk_calls() { return gtk_calls(); }

}  // namespace vyx::host
