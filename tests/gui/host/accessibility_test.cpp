// Views as accessible objects, checked through GTK's test accessibility
// backend (GTK_A11Y=test).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "host/accessibility.hpp"
#include "host/log.hpp"
#include "host/text_input.hpp"
#include "host/vyx_view.hpp"
#include "tests/support/batch_surface.hpp"
#include "vyx/components/controls.hpp"
#include "vyx/testing/fake_text_service.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx::host {
namespace {

using testing::text;

// Feeds batches of view operations to a real surface and asks GTK which roles, properties, states
// and names the widgets ended up with. A batch is applied by run(), after which widget(id) gives
// the widget that stands for a view; new views go under view 1, the root. Mismatches come back as
// text, so the checks compare with an empty string. Derived fixtures add a log capture for
// announcements and a mailbox for the events that views send, while the text field tests use a
// surface with real text widgets. Some checks also rely on a running count of accessibility calls,
// taken before a batch and compared after it.
std::shared_ptr<const ViewProps> props(ViewProps p) { return std::make_shared<const ViewProps>(std::move(p)); }
std::shared_ptr<const std::string> str(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Subscribing to a press is what makes a plain view a button, so tests use this mask to get one
// without naming a role.
EventMask press_mask() {
  EventMask m;
  m.set(ViewEventKind::Press);
  return m;
}

// Tells a property that was never set or was reset from one that holds a value, which a comparison
// of values cannot show.
bool has_property(GtkWidget* w, GtkAccessibleProperty p) {
  return gtk_test_accessible_has_property(GTK_ACCESSIBLE(w), p);
}
bool has_state(GtkWidget* w, GtkAccessibleState s) { return gtk_test_accessible_has_state(GTK_ACCESSIBLE(w), s); }
GtkAccessibleRole role_of(GtkWidget* w) { return gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w)); }

// Empty when the check passed, else what the property or state holds.
std::string verdict(char* wrong) {
  // GTK returns null on a match, otherwise a newly allocated string that the caller has to free;
  // it is copied first.
  std::string out = wrong ? std::string("holds ") + wrong : "";
  g_free(wrong);
  return out;
}
// The expected value travels through C varargs, so its type has to be the one GTK reads for that
// property: a double for the range values (3.0, not 3), an int for the level, a C string for
// labels.
template <typename... V>
std::string property(GtkWidget* w, GtkAccessibleProperty p, V... value) {
  return verdict(gtk_test_accessible_check_property(GTK_ACCESSIBLE(w), p, value...));
}
// As with properties, the type of the value depends on the state: a boolean for disabled or busy,
// a tristate for checked and pressed.
template <typename... V>
std::string state(GtkWidget* w, GtkAccessibleState s, V... value) {
  return verdict(gtk_test_accessible_check_state(GTK_ACCESSIBLE(w), s, value...));
}

// Fixture for views without text fields. Ids are chosen by the tests and must stay clear of 1, the
// root.
class Accessibility : public testing::BatchSurface {
 protected:
  // Creates and inserts views under the root in one batch, with their props.
  void create(uint32_t id, ViewKind kind, std::optional<ViewProps> p = std::nullopt, bool pressable = false) {
    // Creation comes first because the other operations refer to the id. The insertion comes last,
    // so mask and props are known before the view joins the tree.
    OpBatch b{op::CreateView{id, kind}};
    if (pressable) b.push_back(op::SetEventMask{press_mask(), id});
    if (p) b.push_back(op::SetViewProps{props(*p), id});
    // No position is given, so views line up in the order of creation, which the sibling test
    // relies on.
    b.push_back(op::InsertChild{.parent = 1, .child = id});
    run(std::move(b));
  }
};

TEST_F(Accessibility, NewViewsGetTheirRoleBeforeTheyAreShown) {
  // The counter keeps running across batches, so only a difference between two readings says
  // something.
  const uint64_t before = accessibility_gtk_calls();
  run({op::CreateView{10, ViewKind::Plain}, op::InsertChild{.parent = 1, .child = 10}});
  // Nothing accessible about it: GTK is not even asked.
  EXPECT_EQ(accessibility_gtk_calls(), before);
  EXPECT_EQ(role_of(widget(10)), GTK_ACCESSIBLE_ROLE_GENERIC);

  // The subscription arrives after the creation, in the same batch.
  run({op::CreateView{11, ViewKind::Plain}, op::SetEventMask{press_mask(), 11},
       op::InsertChild{.parent = 1, .child = 11}});
  // The role has to take account of the whole batch, not just of the creation, which knew of no
  // press.
  EXPECT_EQ(role_of(widget(11)), GTK_ACCESSIBLE_ROLE_BUTTON);

  run({op::CreateView{12, ViewKind::Text}, op::InsertChild{.parent = 1, .child = 12},
       op::SetText{.content = text("Peers"), .id = 12}});
  EXPECT_EQ(role_of(widget(12)), GTK_ACCESSIBLE_ROLE_LABEL);
  // The text was set after the insertion and still became the label, without any label in the
  // props.
  EXPECT_EQ(property(widget(12), GTK_ACCESSIBLE_PROPERTY_LABEL, "Peers"), "");
}

TEST_F(Accessibility, RoleTable) {
  // By word, so that the numbering of the roles is checked as well.
  const std::pair<std::string_view, GtkAccessibleRole> expected[] = {
      {"adjustable", GTK_ACCESSIBLE_ROLE_SLIDER},
      {"alert", GTK_ACCESSIBLE_ROLE_ALERT},
      {"button", GTK_ACCESSIBLE_ROLE_BUTTON},
      {"cell", GTK_ACCESSIBLE_ROLE_CELL},
      {"checkbox", GTK_ACCESSIBLE_ROLE_CHECKBOX},
      {"columnheader", GTK_ACCESSIBLE_ROLE_COLUMN_HEADER},
      {"combobox", GTK_ACCESSIBLE_ROLE_COMBO_BOX},
      {"grid", GTK_ACCESSIBLE_ROLE_GRID},
      {"group", GTK_ACCESSIBLE_ROLE_GROUP},
      {"header", GTK_ACCESSIBLE_ROLE_HEADING},
      {"image", GTK_ACCESSIBLE_ROLE_IMG},
      {"imagebutton", GTK_ACCESSIBLE_ROLE_BUTTON},
      {"keyboardkey", GTK_ACCESSIBLE_ROLE_BUTTON},
      {"link", GTK_ACCESSIBLE_ROLE_LINK},
      {"list", GTK_ACCESSIBLE_ROLE_LIST},
      {"listbox", GTK_ACCESSIBLE_ROLE_LIST_BOX},
      {"menu", GTK_ACCESSIBLE_ROLE_MENU},
      {"menubar", GTK_ACCESSIBLE_ROLE_MENU_BAR},
      {"menuitem", GTK_ACCESSIBLE_ROLE_MENU_ITEM},
      {"menuitemcheckbox", GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX},
      {"menuitemradio", GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO},
      {"navigation", GTK_ACCESSIBLE_ROLE_NAVIGATION},
      {"none", GTK_ACCESSIBLE_ROLE_GENERIC},
      {"option", GTK_ACCESSIBLE_ROLE_OPTION},
      {"progressbar", GTK_ACCESSIBLE_ROLE_PROGRESS_BAR},
      {"radio", GTK_ACCESSIBLE_ROLE_RADIO},
      {"radiogroup", GTK_ACCESSIBLE_ROLE_RADIO_GROUP},
      {"region", GTK_ACCESSIBLE_ROLE_REGION},
      {"row", GTK_ACCESSIBLE_ROLE_ROW},
      {"rowgroup", GTK_ACCESSIBLE_ROLE_ROW_GROUP},
      {"scrollbar", GTK_ACCESSIBLE_ROLE_SCROLLBAR},
      {"search", GTK_ACCESSIBLE_ROLE_SEARCH_BOX},
      {"spinbutton", GTK_ACCESSIBLE_ROLE_SPIN_BUTTON},
      {"summary", GTK_ACCESSIBLE_ROLE_STATUS},
      {"switch", GTK_ACCESSIBLE_ROLE_SWITCH},
      {"tab", GTK_ACCESSIBLE_ROLE_TAB},
      {"table", GTK_ACCESSIBLE_ROLE_TABLE},
      {"tablist", GTK_ACCESSIBLE_ROLE_TAB_LIST},
      {"text", GTK_ACCESSIBLE_ROLE_LABEL},
      {"timer", GTK_ACCESSIBLE_ROLE_TIMER},
      {"toolbar", GTK_ACCESSIBLE_ROLE_TOOLBAR},
      {"tree", GTK_ACCESSIBLE_ROLE_TREE},
      {"treeitem", GTK_ACCESSIBLE_ROLE_TREE_ITEM},
  };
  // A word added to the product's table stops the build here until it gets its expected GTK role
  // above.
  static_assert(std::size(expected) == kAccessibilityRoleNames.size());
  // Every role word in one batch, as a page would create them.
  OpBatch batch;
  // The rows are sorted by word while the numbers come from accessibility_role, so a row's index
  // is not its role number.
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    const std::optional<uint8_t> role = accessibility_role(expected[i].first);
    // This asks whether the word was found at all; a role numbered 0 passes, since the optional is
    // tested and not its content.
    ASSERT_TRUE(role) << expected[i].first;
    // The 43 words take the ids 100 to 142, and the cases further down start at 201, so the two
    // sets never meet.
    const uint32_t id = 100 + i;
    batch.push_back(op::CreateView{id, ViewKind::Plain});
    batch.push_back(op::SetViewProps{props({.role = *role}), id});
    batch.push_back(op::InsertChild{.parent = 1, .child = id});
  }
  run(std::move(batch));
  // The roles are read only after the whole batch has run, so one view's role cannot depend on
  // being checked before the next is made.
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(role_of(widget(100 + i)), expected[i].second) << expected[i].first;
  }

  // What "none" and "menuitem" depend on.
  struct Case {
    const char* name;
    ViewKind kind;
    ViewProps props;
    // Whether the view subscribes to a press, which can decide the role when the props name none.
    bool pressable;
    GtkAccessibleRole role;
  };
  // The cases show which fact wins. Accessible set to false beats both a label and a press; a text
  // view stays a label despite its press. A checked value of False still turns a menu item into a
  // checkbox item, as it is present. Role 43 is one past the last of the 43 words, so it is
  // ignored and the press makes a button.
  const Case cases[] = {
      {"labelled image", ViewKind::Image, {.label = str("Avatar")}, false, GTK_ACCESSIBLE_ROLE_IMG},
      {"unlabelled pressable image", ViewKind::Image, {}, true, GTK_ACCESSIBLE_ROLE_BUTTON},
      {"labelled view", ViewKind::Plain, {.label = str("Peers")}, false, GTK_ACCESSIBLE_ROLE_GROUP},
      {"labelled view, not accessible",
       ViewKind::Plain,
       {.label = str("Peers"), .accessible = false},
       false,
       GTK_ACCESSIBLE_ROLE_GENERIC},
      {"pressable, not accessible", ViewKind::Plain, {.accessible = false}, true, GTK_ACCESSIBLE_ROLE_GENERIC},
      {"text view with a press", ViewKind::Text, {}, true, GTK_ACCESSIBLE_ROLE_LABEL},
      {"checked menu item",
       ViewKind::Plain,
       {.checked = CheckState::False, .role = 16},
       false,
       GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX},
      {"role beyond the table", ViewKind::Plain, {.role = 43}, true, GTK_ACCESSIBLE_ROLE_BUTTON},
  };
  // The id is raised before use, so the first case gets 201.
  uint32_t id = 200;
  for (const auto& c : cases) {
    create(++id, c.kind, c.props, c.pressable);
    EXPECT_EQ(role_of(widget(id)), c.role) << c.name;
  }
}

// Hooks that make real text fields, as the window's render hooks do.
class FieldHooks : public testing::TextKeepingHooks {
 public:
  // The host:: prefix is needed in these overrides: the bare name would find the member function
  // itself and not the function that does the work.
  void create_text_field(VyxView* view) override { host::create_text_field(view); }
  void apply_text_field_props(Surface* surface, VyxView* view,
                              const std::shared_ptr<const TextFieldProps>& field_props) override {
    host::apply_text_field_props(surface, view, *field_props);
  }
  void set_text_field_text(VyxView* view, const std::string& text, uint32_t revision) override {
    host::set_text_field_text(view, text, revision);
  }
};

// Not derived from the fixture above, so there is no create() here and the batches are written out
// in full.
class TextFieldAccessibility : public testing::BatchSurfaceWith<FieldHooks> {};

// A text field is a text box that holds its value, labelled and described
// as its view; the view around it is no named group of its own, and the
// placeholder is said by the box, not by a label beside it. A secret's box
// has no text to give.
TEST_F(TextFieldAccessibility, TextFieldsAreTextBoxesWithTheirValueAndLabel) {
  run({op::CreateView{10, ViewKind::TextInput},
       op::SetViewProps{props({.label = str("Display name"), .hint = str("Shown to peers")}), 10},
       op::InsertChild{.parent = 1, .child = 10}});
  // Kept for the whole test and sent again as a full copy each time, so a change stays in force
  // until it is undone: the placeholder and the later read-only setting carry over into the other
  // shapes.
  TextFieldProps field_props;
  field_props.placeholder = "Automatic";
  run({op::SetTextInputProps{std::make_shared<const TextFieldProps>(field_props), 10},
       op::SetTextInputValue{"Alpha", 10, 0}});
  VyxView* view = VYX_VIEW(widget(10));
  // The view must not repeat the label, or a screen reader would meet the same name on the view
  // and on the box inside it.
  EXPECT_EQ(role_of(widget(10)), GTK_ACCESSIBLE_ROLE_GENERIC);
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_LABEL));
  // Two widgets are involved: text_field_widget is the one typed into, and this one is what
  // assistive tools see. Only the second has the text box role.
  GtkWidget* box = text_field_accessible(view);
  ASSERT_TRUE(box && GTK_IS_EDITABLE(box));
  EXPECT_EQ(role_of(box), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
  EXPECT_EQ(role_of(text_field_widget(view)), GTK_ACCESSIBLE_ROLE_NONE) << "the box speaks for it";
  EXPECT_EQ(property(box, GTK_ACCESSIBLE_PROPERTY_LABEL, "Display name"), "");
  EXPECT_EQ(property(box, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Shown to peers"), "");
  EXPECT_EQ(property(box, GTK_ACCESSIBLE_PROPERTY_PLACEHOLDER, "Automatic"), "");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box)), "Alpha");
  gtk_editable_set_text(GTK_EDITABLE(text_field_widget(view)), "Alpha typed");  // as the user types
  // Text that reaches the input widget has to show up in the box as well, without a batch in
  // between.
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box)), "Alpha typed");
  // Only direct children of the view are looked at. Role NONE keeps the placeholder label from
  // being read beside the box, which already has the text as its placeholder property.
  for (GtkWidget* c = gtk_widget_get_first_child(widget(10)); c; c = gtk_widget_get_next_sibling(c)) {
    if (GTK_IS_LABEL(c)) {
      EXPECT_EQ(role_of(c), GTK_ACCESSIBLE_ROLE_NONE) << "the placeholder label";
    }
  }

  // A field that takes no typing says so on the box, which a screen reader asks.
  field_props.editable = false;
  run({op::SetTextInputProps{std::make_shared<const TextFieldProps>(field_props), 10}});
  // The same box pointer is still used, as changing whether a field is editable does not swap its
  // widgets.
  EXPECT_EQ(property(box, GTK_ACCESSIBLE_PROPERTY_READ_ONLY, TRUE), "");

  // States follow the view's props onto the box.
  run({op::SetViewProps{props({.label = str("Display name"), .disabled = true}), 10}});
  EXPECT_EQ(state(box, GTK_ACCESSIBLE_STATE_DISABLED, TRUE), "");
  // The new props have no hint. Props replace the former set as a whole, so the description has to
  // go and not linger.
  EXPECT_FALSE(has_property(box, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));

  // Other widgets take over: each is told everything afresh.
  struct Shape {
    const char* name;
    bool multiline;
    bool secure;
  };
  // Each shape brings in other widgets, so the accessible one is looked up again. Label, disabled
  // state, placeholder and read-only were all set before the switch and have to be carried over to
  // it.
  for (const Shape& shape : {Shape{"secret", false, true}, Shape{"lines", true, false}}) {
    field_props.multiline = shape.multiline;
    field_props.secure = shape.secure;
    run({op::SetTextInputProps{std::make_shared<const TextFieldProps>(field_props), 10}});
    GtkWidget* accessible = text_field_accessible(view);
    ASSERT_TRUE(accessible) << shape.name;
    EXPECT_EQ(role_of(accessible), GTK_ACCESSIBLE_ROLE_TEXT_BOX) << shape.name;
    EXPECT_EQ(property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL, "Display name"), "") << shape.name;
    EXPECT_EQ(state(accessible, GTK_ACCESSIBLE_STATE_DISABLED, TRUE), "") << shape.name;
    EXPECT_EQ(property(accessible, GTK_ACCESSIBLE_PROPERTY_PLACEHOLDER, "Automatic"), "") << shape.name;
    EXPECT_EQ(property(accessible, GTK_ACCESSIBLE_PROPERTY_READ_ONLY, TRUE), "") << shape.name;
  }
  // The last shape in the loop was the multiline one, which is backed by a text view.
  EXPECT_TRUE(GTK_IS_TEXT_VIEW(text_field_accessible(view)));
  field_props.multiline = false;
  field_props.secure = true;
  // Editable is switched back on together with the change to a secret field, so the new box must
  // not take over the earlier read-only value.
  field_props.editable = true;
  run({op::SetTextInputProps{std::make_shared<const TextFieldProps>(field_props), 10}});
  EXPECT_TRUE(GTK_IS_TEXT(text_field_accessible(view))) << "a secret is no editable that hands out its text";
  EXPECT_EQ(property(text_field_accessible(view), GTK_ACCESSIBLE_PROPERTY_READ_ONLY, FALSE), "");
  field_props.secure = false;
  run({op::SetTextInputProps{std::make_shared<const TextFieldProps>(field_props), 10}});
  // Going back to a plain field is one more change of shape, this time with editable left as it
  // was.
  EXPECT_EQ(property(text_field_accessible(view), GTK_ACCESSIBLE_PROPERTY_READ_ONLY, FALSE), "") << "typing again";
}

TEST_F(Accessibility, ValuesOfRangeRolesAndDescriptionsOfOthers) {
  // Minimum, maximum, current value and the text for it, as the four checks on the slider below
  // show.
  const AccessibilityValue value{0, 10, 3, str("3 of 10")};
  create(10, ViewKind::Plain, ViewProps{.value = value, .role = 8});  // adjustable
  EXPECT_EQ(role_of(widget(10)), GTK_ACCESSIBLE_ROLE_SLIDER);
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0), "");
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 10.0), "");
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 3.0), "");
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "3 of 10"), "");
  // A slider has a property for the value text, so repeating it in the description would have it
  // read twice.
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));

  create(11, ViewKind::Plain, ViewProps{.value = value});
  // Without a range role the numbers have no place to go, and only the text is kept, as the
  // description.
  EXPECT_FALSE(has_property(widget(11), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW));
  EXPECT_EQ(property(widget(11), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "3 of 10"), "");
  run({op::SetViewProps{props({.value = value, .hint = str("Drag to change")}), 11}});
  // The value text comes first, then the hint, joined by a full stop and a space.
  EXPECT_EQ(property(widget(11), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "3 of 10. Drag to change"), "");

  // The slider becomes a plain view: its values go, its text moves into the description.
  run({op::SetViewProps{props({.level = 3, .value = value}), 10}});
  // The view leaves the slider role here, so each range property set before has to be reset, not
  // merely left out of the update.
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN));
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW));
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT));
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "3 of 10"), "");
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_LEVEL, 3), "");
  // Four billion does not fit an int, where it would wrap to -294967296, so the level is capped at
  // INT_MAX. These props also lack the value, which takes the description away.
  run({op::SetViewProps{props({.level = 4'000'000'000u}), 10}});
  EXPECT_EQ(property(widget(10), GTK_ACCESSIBLE_PROPERTY_LEVEL, INT_MAX), "");
  EXPECT_FALSE(has_property(widget(10), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
}

TEST_F(Accessibility, StatesFollowThePropsAndTheStyle) {
  // One view goes through the whole test, so each step also checks that the state left by the step
  // before is gone.
  create(10, ViewKind::Plain,
         ViewProps{.disabled = true,
                   .selected = true,
                   .busy = true,
                   .expanded = false,
                   .checked = CheckState::Mixed,
                   .role = 12});
  GtkWidget* w = widget(10);
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_DISABLED, TRUE), "");
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_SELECTED, TRUE), "");
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_BUSY, TRUE), "");
  // Expanded set to false is a fact worth reporting, a view that is collapsed; leaving it unset
  // means it cannot expand at all.
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_EXPANDED, FALSE), "");
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_MIXED), "");
  EXPECT_FALSE(has_state(w, GTK_ACCESSIBLE_STATE_HIDDEN));

  // Cleared states are reset, not set to false.
  run({op::SetViewProps{props({.role = 12}), 10}});
  // Reading a value would not tell a reset state from a false one, so the test asks whether each
  // state is there.
  for (auto s : {GTK_ACCESSIBLE_STATE_DISABLED, GTK_ACCESSIBLE_STATE_SELECTED, GTK_ACCESSIBLE_STATE_BUSY,
                 GTK_ACCESSIBLE_STATE_EXPANDED, GTK_ACCESSIBLE_STATE_CHECKED}) {
    EXPECT_FALSE(has_state(w, s)) << s;
  }

  // Hidden by the style alone, or by the props.
  run({op::SetStyle{std::make_shared<const Style>(Style{.hidden = true}), 10}});
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_HIDDEN, TRUE), "");
  // An empty style removes the hidden state again, so the props alone are the reason for it in the
  // next step.
  run({op::SetStyle{std::make_shared<const Style>(Style{}), 10}});
  EXPECT_FALSE(has_state(w, GTK_ACCESSIBLE_STATE_HIDDEN));
  run({op::SetViewProps{props({.hidden = true, .role = 12}), 10}});
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_HIDDEN, TRUE), "");

  // A button reports pressed, and falls back to checked.
  run({op::SetViewProps{props({.checked = CheckState::True, .pressed = CheckState::False, .role = 1}), 10}});
  EXPECT_EQ(role_of(w), GTK_ACCESSIBLE_ROLE_BUTTON);
  // Both values are given and differ, which shows that pressed is preferred: checked is True, but
  // the state reads false.
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_PRESSED, GTK_ACCESSIBLE_TRISTATE_FALSE), "");
  EXPECT_FALSE(has_state(w, GTK_ACCESSIBLE_STATE_CHECKED));
  // Now pressed is missing and checked fills in, so the same state turns to true.
  run({op::SetViewProps{props({.checked = CheckState::True, .role = 1}), 10}});
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_PRESSED, GTK_ACCESSIBLE_TRISTATE_TRUE), "");
  // Leaving the button role moves the state over.
  run({op::SetViewProps{props({.checked = CheckState::True, .role = 22}), 10}});
  // The old state has to be reset when the role changes, or the view would report itself as
  // pressed and checked together.
  EXPECT_FALSE(has_state(w, GTK_ACCESSIBLE_STATE_PRESSED));
  EXPECT_EQ(state(w, GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_TRUE), "");
}

// Changing the role of a shown view must not move it, since a screen reader walks siblings in tree
// order.
TEST_F(Accessibility, ARoleChangeKeepsThePlaceAmongSiblings) {
  for (uint32_t id : {10u, 11u, 12u}) create(id, ViewKind::Plain);
  // Makes sure the views are already in a window, so that the role change below hits a view in
  // use.
  ASSERT_NE(gtk_widget_get_root(widget(11)), nullptr);
  run({op::SetViewProps{props({.label = str("Approve"), .role = 1}), 11}});
  EXPECT_EQ(role_of(widget(11)), GTK_ACCESSIBLE_ROLE_BUTTON);
  EXPECT_EQ(property(widget(11), GTK_ACCESSIBLE_PROPERTY_LABEL, "Approve"), "");
  EXPECT_EQ(gtk_widget_get_parent(widget(11)), widget(1));
  // Both neighbours are checked. The widget is looked up again by id after the change, so the test
  // holds whether or not it is still the same object.
  EXPECT_EQ(gtk_widget_get_prev_sibling(widget(11)), widget(10));
  EXPECT_EQ(gtk_widget_get_next_sibling(widget(11)), widget(12));

  // The last child stays last.
  run({op::SetEventMask{press_mask(), 12}});
  // This change comes from a press subscription and not from a role in the props, so both ways are
  // covered.
  EXPECT_EQ(role_of(widget(12)), GTK_ACCESSIBLE_ROLE_BUTTON);
  EXPECT_EQ(gtk_widget_get_last_child(widget(1)), widget(12));
}

TEST_F(Accessibility, UnchangedAccessibleFactsCostNoCalls) {
  // The ids run from 100 to 599, and row 499 is therefore view 599.
  constexpr uint32_t kViews = 500;
  OpBatch create;
  for (uint32_t i = 0; i < kViews; ++i) {
    create.push_back(op::CreateView{100 + i, ViewKind::Plain});
    create.push_back(op::SetViewProps{props({.label = str("row " + std::to_string(i))}), 100 + i});
    create.push_back(op::InsertChild{.parent = 1, .child = 100 + i});
  }
  run(std::move(create));
  EXPECT_EQ(property(widget(599), GTK_ACCESSIBLE_PROPERTY_LABEL, "row 499"), "");

  // Read after the first batch, whose calls are wanted; from here on only real changes may add to
  // it.
  const uint64_t before = accessibility_gtk_calls();
  OpBatch restyle;
  for (uint32_t i = 0; i < kViews; ++i) {
    auto style = std::make_shared<Style>();
    // Opacity alternates between 0.5 and 0.75 and the background differs from row to row, so the
    // styles do change while nothing accessible does.
    style->opacity = 0.5f + static_cast<float>(i % 2) / 4;
    style->background = {true, 0x336699ffu + i};
    restyle.push_back(op::SetStyle{style, 100 + i});
    // Equal props and labels again, as a re-render sends them.
    restyle.push_back(op::SetViewProps{props({.label = str("row " + std::to_string(i))}), 100 + i});
    // The strings are new objects with the same content, so the comparison has to be by value;
    // comparing pointers would take each of them for a change.
    restyle.push_back(op::SetAccessibilityLabel{str("row " + std::to_string(i)), 100 + i});
  }
  run(std::move(restyle));
  // That makes 1500 operations without a single call, which keeps a large re-render cheap.
  EXPECT_EQ(accessibility_gtk_calls(), before);

  run({op::SetAccessibilityLabel{str("first row"), 100}});
  EXPECT_EQ(property(widget(100), GTK_ACCESSIBLE_PROPERTY_LABEL, "first row"), "");
  // One changed label costs exactly one call, which also proves that the counter was still
  // counting.
  EXPECT_EQ(accessibility_gtk_calls(), before + 1);
}

TEST_F(Accessibility, WidgetsAreNamedAfterTheirIdentifier) {
  create(10, ViewKind::Plain);
  // A widget without a name of its own reports its type name, so this is the unnamed state and the
  // one to return to.
  EXPECT_STREQ(gtk_widget_get_name(widget(10)), "VyxView");
  run({op::SetViewProps{props({.identifier = str("start-button")}), 10}});
  EXPECT_STREQ(gtk_widget_get_name(widget(10)), "start-button");
  run({op::SetViewProps{props({}), 10}});
  // Props without an identifier take the name away again, so style rules or tools cannot go on
  // finding a stale one.
  EXPECT_STREQ(gtk_widget_get_name(widget(10)), "VyxView");
}

// The views of the framework's stock controls as GTK sees them, in tree
// order: role and label of every view that is an accessible object.
std::vector<std::pair<GtkAccessibleRole, std::string>> accessible_objects(VyxView* root) {
  // Walks the tree with a stack of its own instead of recursing. It expects a tree made of views:
  // any widget with a role other than generic is cast to one, which would not suit the labels
  // inside a text field.
  std::vector<std::pair<GtkAccessibleRole, std::string>> out;
  std::vector<GtkWidget*> stack{GTK_WIDGET(root)};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    // A generic widget is left out of the list, but its children are still visited, so layout
    // containers do not hide what they contain.
    if (role_of(w) != GTK_ACCESSIBLE_ROLE_GENERIC) {
      auto s = view_state(VYX_VIEW(w));
      // An object with no label is listed with an empty string instead of being skipped.
      out.emplace_back(role_of(w), s->accessibility && s->accessibility->label ? *s->accessibility->label : "");
    }
    std::vector<GtkWidget*> children;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) children.push_back(c);
    // Children go in backwards, as the last one pushed is the first one taken. For A and B the
    // stack gets B, then A, and A comes out first with its whole subtree before B.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

TEST_F(Accessibility, StockControlsAsMounted) {
  // The framework runs against a fake host that only records its batches; the loop below plays
  // them into the real surface under the same view ids.
  vyx::testing::Harness page(300, 200, std::make_unique<vyx::testing::FakeTextService>());
  // Starts as true so that the press at the end has something to switch off.
  auto autostart = page.signal(true);
  auto share = page.signal(false);
  page.mount(component("Settings", [=]() -> RenderFn {
    return [=] {
      return column()
          .child(vyx::text("Mesh settings"))
          .child(button({.label = "Save", .on_press = [] {}}))
          .child(checkbox(autostart, "Start at login"))
          .child(toggle_switch(share, "Share files"));
    };
  }));
  for (auto& batch : page.host->batches) run(std::move(batch));
  // Emptied so that the second round plays only what the press caused and does not create the
  // views twice.
  page.host->batches.clear();

  // Each control is followed by the text view inside it, which is an accessible object in its own
  // right, so the wording appears twice.
  const std::vector<std::pair<GtkAccessibleRole, std::string>> expected = {
      {GTK_ACCESSIBLE_ROLE_LABEL, "Mesh settings"},  {GTK_ACCESSIBLE_ROLE_BUTTON, "Save"},
      {GTK_ACCESSIBLE_ROLE_LABEL, "Save"},           {GTK_ACCESSIBLE_ROLE_CHECKBOX, "Start at login"},
      {GTK_ACCESSIBLE_ROLE_LABEL, "Start at login"}, {GTK_ACCESSIBLE_ROLE_SWITCH, "Share files"},
      {GTK_ACCESSIBLE_ROLE_LABEL, "Share files"},
  };
  EXPECT_EQ(accessible_objects(surface_->root()), expected);

  // The text is a child of the checkbox, so its parent's id leads to the control, in the fake host
  // and on the surface alike.
  const uint32_t box = page.host->find_text("Start at login")->parent;
  EXPECT_EQ(state(widget(box), GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_TRUE), "");
  EXPECT_EQ(property(widget(box), GTK_ACCESSIBLE_PROPERTY_LABEL, "Start at login"), "");
  // A press goes through the framework and comes back as a state change.
  ASSERT_TRUE(page.event(box, ViewEventKind::Press));
  for (auto& batch : page.host->batches) run(std::move(batch));
  // The signal went from true to false in the framework, and only the replayed batch brought that
  // to GTK.
  EXPECT_EQ(state(widget(box), GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_FALSE), "");
}

// Announcements are checked by way of the log, as they leave no property or state behind to ask
// for.
class Announcements : public Accessibility {
 protected:
  void SetUp() override {
    Accessibility::SetUp();
    // Announcements are logged at debug level, which GLib drops unless enabled. The switch holds
    // for the whole process, so TearDown turns it off again.
    g_log_set_debug_enabled(TRUE);
  }
  void TearDown() override {
    g_log_set_debug_enabled(FALSE);
    Accessibility::TearDown();
  }
  // Returns everything since the test began and clears nothing, so the expected counts are running
  // totals: a count that stays at 1 means nothing new was said.
  std::vector<std::string> announced() const {
    std::vector<std::string> out;
    for (const auto& line : capture_.lines()) {
      if (line.domain == log::kAccessibility && line.message.starts_with("announcement")) out.push_back(line.message);
    }
    return out;
  }
  testing::LogCapture capture_;
};

TEST_F(Announcements, TextChangesInsideALiveRegion) {
  // The region is two levels above the text, with a plain view between them, so it has to be found
  // through the ancestors.
  create(10, ViewKind::Plain, ViewProps{.live_region = LiveRegion::Assertive});
  run({op::CreateView{11, ViewKind::Plain}, op::InsertChild{.parent = 10, .child = 11},
       op::CreateView{12, ViewKind::Text}, op::InsertChild{.parent = 11, .child = 12},
       op::SetText{.content = text("Connecting"), .id = 12}});
  // A view's first text is not news.
  EXPECT_TRUE(announced().empty());

  run({op::SetText{.content = text("Connected"), .id = 12}});
  ASSERT_EQ(announced().size(), 1u);
  // An assertive region gives high priority, and the size is that of the new text: "Connected" has
  // 9 bytes.
  EXPECT_TRUE(announced()[0].starts_with("announcement (high) of 9 bytes")) << announced()[0];
  EXPECT_EQ(property(widget(12), GTK_ACCESSIBLE_PROPERTY_LABEL, "Connected"), "");

  // The same text again says nothing.
  run({op::SetText{.content = text("Connected"), .id = 12}});
  EXPECT_EQ(announced().size(), 1u);

  // Outside any live region nothing is announced.
  run({op::SetViewProps{props({}), 10}, op::SetText{.content = text("Stopped"), .id = 12}});
  // The text did change in this batch, but the same batch had taken the live region away first.
  EXPECT_EQ(announced().size(), 1u);
}

TEST_F(Announcements, LabelChangesOfAPoliteRegion) {
  // Here the view with the label is itself the region, unlike the text case, where the change lies
  // deeper in the tree.
  create(10, ViewKind::Plain, ViewProps{.label = str("3 peers"), .live_region = LiveRegion::Polite});
  EXPECT_TRUE(announced().empty());
  run({op::SetAccessibilityLabel{str("4 peers"), 10}});
  ASSERT_EQ(announced().size(), 1u);
  // A polite region gives medium priority, and "4 peers" has 7 bytes.
  EXPECT_TRUE(announced()[0].starts_with("announcement (medium) of 7 bytes")) << announced()[0];
}

// Views that take the keyboard focus may hold the window's focus, which a
// screen reader follows; pressable views offer GTK's own action names, and
// running one sends what a tap of the pointer sends.
class ViewActions : public Accessibility {
 protected:
  void SetUp() override {
    Accessibility::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
  }
  // Empties the mailbox on each call, so a result covers only what was sent since the last one.
  // Entries read like "onPress@10", the event's name and the view's id.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
      // Messages that are no view events are passed over, and so are insets, which no action here
      // causes.
      if (!e || e->kind == static_cast<uint32_t>(ViewEventKind::Insets)) continue;
      out.push_back(std::string(view_event_name(e->kind)) + "@" + std::to_string(e->node));
    }
    return out;
  }
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
};

TEST_F(ViewActions, FocusablePressableViewsTakeTheFocusAndActLikeATap) {
  EventMask tap;
  // All three are subscribed because a tap is made of them, and the checks below compare the full
  // sequence.
  for (ViewEventKind k : {ViewEventKind::PressIn, ViewEventKind::PressOut, ViewEventKind::Press}) tap.set(k);
  ViewProps focusable{.label = str("Save")};
  focusable.focusable = true;
  ViewProps toggle{.label = str("Launch at login"), .role = 22};
  ViewProps disabled{.label = str("Leave"), .disabled = true};
  // Asks for the focus while disabled, so the check below shows that disabled wins.
  disabled.focusable = true;
  run({op::CreateView{10}, op::SetEventMask{tap, 10}, op::SetViewProps{props(focusable), 10},
       op::InsertChild{.parent = 1, .child = 10}, op::SetFrame{0, 0, 80, 30, 10},
       op::CreateView{20}, op::SetEventMask{tap, 20}, op::SetViewProps{props(toggle), 20},
       op::InsertChild{.parent = 1, .child = 20},
       op::CreateView{30}, op::SetEventMask{tap, 30}, op::SetViewProps{props(disabled), 30},
       op::InsertChild{.parent = 1, .child = 30},
       op::CreateView{40}, op::InsertChild{.parent = 1, .child = 40}});
  (void)events();

  EXPECT_TRUE(gtk_widget_get_focusable(widget(10)));
  // Being pressable is not enough to take the focus; the props have to ask for it.
  EXPECT_FALSE(gtk_widget_get_focusable(widget(20))) << "not a focus item";
  EXPECT_FALSE(gtk_widget_get_focusable(widget(30))) << "disabled";
  EXPECT_FALSE(gtk_widget_get_focusable(widget(40)));

  // Only the offered action runs, under GTK's name for it.
  gtk_widget_activate_action(widget(10), "toggle", nullptr);
  EXPECT_TRUE(events().empty());
  gtk_widget_activate_action(widget(10), "click", nullptr);
  // One action yields the complete tap in the order a pointer would cause it, so handlers for
  // pressing in and out run as well.
  EXPECT_EQ(events(), (std::vector<std::string>{"onPressIn@10", "onPressOut@10", "onPress@10"}));
  gtk_widget_activate_action(widget(20), "click", nullptr);
  // This view's role makes it a toggle, so it offers that action in place of click and not in
  // addition to it.
  EXPECT_TRUE(events().empty());
  gtk_widget_activate_action(widget(20), "toggle", nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{"onPressIn@20", "onPressOut@20", "onPress@20"}));
  // A disabled view, a view without subscriptions and the root: none of them may offer either
  // action.
  for (GtkWidget* none : {widget(30), widget(40), GTK_WIDGET(surface_->root())}) {
    gtk_widget_activate_action(none, "click", nullptr);
    gtk_widget_activate_action(none, "toggle", nullptr);
  }
  EXPECT_TRUE(events().empty());

  // The framework's focus command gives the view the window's focus; its
  // Blur gives it up; a view that leaves the tree takes none with it.
  GtkRoot* root = gtk_widget_get_root(widget(10));
  ASSERT_NE(root, nullptr);
  run({op::Command{cmd::AccessibilityFocus{}, 10}});
  EXPECT_EQ(gtk_root_get_focus(root), widget(10));
  run({op::Command{cmd::Blur{}, 10}});
  EXPECT_EQ(gtk_root_get_focus(root), nullptr);
  // The focus is given once more, so that the removal has something to clear and the last check is
  // not met by the earlier blur.
  run({op::Command{cmd::AccessibilityFocus{}, 10}});
  run({op::RemoveChild{10}});
  EXPECT_EQ(gtk_root_get_focus(root), nullptr);
}

}  // namespace
}  // namespace vyx::host
