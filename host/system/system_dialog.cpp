/*
 * Builds prompts from plain GTK boxes laid over the surface's root view and takes each one from
 * opening to its single answer. show_dialog creates the shared DialogState and Prompt, has
 * sheet_layout or alert_layout build the widgets, attaches the backdrop to the root and registers
 * an OpenPrompt with the surface. Button clicks, Escape and clicks beside the card all lead to
 * close_dialog, which finds that entry again by its backdrop, removes it, starts the fade and
 * emits the event. The surface's prompt list sits in a borrow cell, so attaching, restacking and
 * detaching widgets happens after the borrow has ended.
 */
#include "host/system/system_dialog.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "host/gtk/glib_box.hpp"
#include "host/animation/opacity_fade.hpp"
#include "host/surface.hpp"
#include "host/view/view_registry.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

// Shared by the prompt's handlers and, for a cancelable prompt, by its OpenPrompt entry. The
// surface and both widgets are held weakly, so an open prompt keeps none of them alive and each
// must be checked before use.
struct DialogState {
  std::weak_ptr<Surface> surface;
  WeakWidget backdrop;
  WeakWidget previous_focus;
  uint32_t id = 0;
  // Set by the first close_dialog. Later calls return at once, so a second click during the
  // fade-out sends no second answer.
  bool closed = false;
};

namespace {

constexpr uint32_t kDialogEvent = 38;

// What the prompt's handlers share: its state, how it may be left, and its
// buttons in the order they were made (keyboard navigation walks them).
struct Prompt {
  // The widgets own their handlers and the handlers own the prompt. Because the state points back
  // to the widgets only weakly, no reference cycle forms.
  std::shared_ptr<DialogState> state;
  // Position of the first Cancel button in the dialog's own button list. It is not an index into
  // `buttons`, where a sheet puts that button last.
  std::optional<size_t> cancel_index;
  // Permits a dismissal that answers -1. A Cancel button works with Escape even when this is
  // false.
  bool cancelable = false;
  std::vector<GtkWidget*> buttons;  // children of the backdrop, alive with it
};
using PromptPtr = std::shared_ptr<Prompt>;

// Connects `handler` with its own reference to the prompt.
template <typename Handler>
void connect_prompt(gpointer instance, const char* signal, Handler handler, const PromptPtr& prompt) {
  connect_boxed(instance, signal, G_CALLBACK(handler), prompt);
}

// The type named here must be exactly the one connect_prompt boxed, since a gpointer carries no
// type to check.
const PromptPtr& prompt_of(gpointer data) { return unbox<PromptPtr>(data); }

// Alerts pass `centred` as false and sheets pass true; the sheet's labels also get margins of
// their own.
GtkWidget* dialog_label(const std::string& text, const char* css_class, bool centred) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // Breaks inside a word when it does not fit on a line, so one long word cannot force the card
  // wider than its requested width.
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // The container decides the width.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_widget_add_css_class(label, css_class);
  if (centred) {
    // Both calls are needed: xalign places the text block inside the label, justify lines up the
    // wrapped lines with each other.
    gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_top(label, 8);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_end(label, 12);
  } else {
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
  }
  return label;
}

// `index` is the position in the dialog's button list and is what the answer reports. Appending to
// prompt->buttons makes the order of these calls the Tab order.
GtkWidget* dialog_button(const PromptPtr& prompt, const vyx::Dialog& dialog, size_t index) {
  const vyx::DialogButton& spec = dialog.buttons[index];
  GtkWidget* button = gtk_button_new_with_label(spec.text.c_str());
  gtk_widget_add_css_class(button, "vyx-dialog-button");
  if (spec.style == vyx::DialogButtonStyle::Cancel) gtk_widget_add_css_class(button, "cancel");
  if (spec.style == vyx::DialogButtonStyle::Destructive) gtk_widget_add_css_class(button, "destructive");
  // Index 0 becomes a null pointer, which GObject treats as no data. The lookup in the handler
  // then yields null, which reads back as 0, so the first button needs no special case.
  g_object_set_data(G_OBJECT(button), "vyx-dialog-index", GSIZE_TO_POINTER(index));
  // The unary plus turns the lambda into a plain function pointer, the form G_CALLBACK can cast.
  connect_prompt(
      button, "clicked",
      +[](GtkButton* b, gpointer data) {
        close_dialog(prompt_of(data)->state, static_cast<int>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "vyx-dialog-index"))));
      },
      prompt);
  prompt->buttons.push_back(button);
  return button;
}

// A sheet uses one such card for its texts and choices and a second one for the cancel button.
GtkWidget* sheet_card() {
  GtkWidget* card = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 0,
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT_DIALOG, nullptr));
  gtk_widget_add_css_class(card, "vyx-dialog-card");
  gtk_widget_add_css_class(card, "sheet");
  return card;
}

// Moves the focus along the buttons, wrapping around; without a focused
// button forward takes the first and backward the last.
void focus_step(Prompt& prompt, bool forward) {
  const size_t n = prompt.buttons.size();
  if (n == 0) return;
  std::optional<size_t> current;
  for (size_t i = 0; i < n; ++i) {
    if (gtk_widget_has_focus(prompt.buttons[i])) {
      current = i;
      break;
    }
  }
  // Adding n before subtracting keeps the unsigned value from wrapping below zero. With three
  // buttons, back from 0 gives (0 + 3 - 1) % 3 = 2, and forward from 2 gives 3 % 3 = 0.
  size_t next = !current ? (forward ? 0 : n - 1) : forward ? (*current + 1) % n : (*current + n - 1) % n;
  gtk_widget_grab_focus(prompt.buttons[next]);
}

// Returning TRUE ends the key's propagation, so Tab and the arrows do not reach the window's own
// focus movement, which could lead out of the prompt. Other keys are passed on.
gboolean on_prompt_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  const PromptPtr& prompt = prompt_of(data);
  const bool shift = state & GDK_SHIFT_MASK;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      focus_step(*prompt, !shift);
      return TRUE;
    case GDK_KEY_Right:
    case GDK_KEY_Down:
      focus_step(*prompt, true);
      return TRUE;
    // Shift+Tab often arrives as this keysym instead of Tab with the shift state; both ways step
    // back.
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_Left:
    case GDK_KEY_Up:
      focus_step(*prompt, false);
      return TRUE;
    case GDK_KEY_Escape:
      // A Cancel button takes precedence and answers with its own index. Without one, only a
      // cancelable prompt closes, with -1; otherwise the key is swallowed and the prompt stays.
      if (prompt->cancel_index) {
        close_dialog(prompt->state, static_cast<int>(*prompt->cancel_index));
      } else if (prompt->cancelable) {
        close_dialog(prompt->state, -1);
      }
      return TRUE;
    default: return FALSE;
  }
}

void on_backdrop_released(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  GtkWidget* backdrop = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  // The gesture sits on the backdrop and can also see clicks on the widgets inside it, so the
  // widget under the point has to be looked up.
  GtkWidget* picked = gtk_widget_pick(backdrop, x, y, GTK_PICK_DEFAULT);
  const bool outside = !picked || picked == backdrop || gtk_widget_get_parent(picked) == backdrop;
  const PromptPtr& prompt = prompt_of(data);
  // Unlike Escape, a click outside answers -1 even when the prompt has a Cancel button.
  if (outside && prompt->cancelable) close_dialog(prompt->state, -1);
}

// What either builder hands back to show_dialog: the widget that gets the width request, the
// button that gets the first focus (null without buttons), and the limits that managed_width needs
// now and after each resize.
struct Layout {
  GtkWidget* container = nullptr;
  GtkWidget* focus_target = nullptr;
  float max_width = 0;
  float side_margin = 0;
};

Layout alert_layout(GtkWidget* backdrop, const PromptPtr& prompt, const vyx::Dialog& dialog) {
  GtkWidget* card = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 6,
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT_DIALOG, nullptr));
  gtk_widget_add_css_class(card, "vyx-dialog-card");
  // The backdrop is a vertical box. Only an expanding child is given the spare height in which the
  // vertical alignment can centre it.
  gtk_widget_set_vexpand(card, TRUE);
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  if (dialog.title) gtk_box_append(GTK_BOX(card), dialog_label(*dialog.title, "vyx-dialog-title", false));
  if (dialog.message) gtk_box_append(GTK_BOX(card), dialog_label(*dialog.message, "vyx-dialog-message", false));

  // Four or more buttons do not fit side by side: they stack at full width.
  const bool stacked = dialog.buttons.size() >= 4;
  GtkWidget* row = gtk_box_new(stacked ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, stacked ? GTK_ALIGN_FILL : GTK_ALIGN_END);
  gtk_widget_set_margin_top(row, 14);

  std::optional<size_t> default_index;
  for (size_t i = 0; i < dialog.buttons.size(); ++i) {
    // There is no break, so the last Default button wins: the styles Cancel, Default, Default give
    // index 2.
    if (dialog.buttons[i].style == vyx::DialogButtonStyle::Default) default_index = i;
  }
  Layout layout{card, nullptr, kAlertMaxWidth, kAlertSideMargin};
  for (size_t i = 0; i < dialog.buttons.size(); ++i) {
    GtkWidget* button = dialog_button(prompt, dialog, i);
    // An empty optional compares unequal to every index, so without a Default button no button
    // gets the class.
    if (default_index == i) {
      gtk_widget_add_css_class(button, "default");
      layout.focus_target = button;
    }
    gtk_box_append(GTK_BOX(row), button);
  }
  // Without a Default button the first one in the row takes the focus; with no buttons the target
  // stays null.
  if (!layout.focus_target) {
    GtkWidget* first = gtk_widget_get_first_child(row);
    if (first && GTK_IS_BUTTON(first)) layout.focus_target = first;
  }
  gtk_box_append(GTK_BOX(card), row);
  gtk_box_append(GTK_BOX(backdrop), card);
  return layout;
}

// Needs prompt->cancel_index to be set already. The cancel button is lifted out of the group and
// made last, so keyboard order matches its place at the bottom.
Layout sheet_layout(GtkWidget* backdrop, const PromptPtr& prompt, const vyx::Dialog& dialog) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_valign(column, GTK_ALIGN_END);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(column, 8);

  GtkWidget* group = sheet_card();
  if (dialog.title) gtk_box_append(GTK_BOX(group), dialog_label(*dialog.title, "vyx-dialog-title", true));
  if (dialog.message) gtk_box_append(GTK_BOX(group), dialog_label(*dialog.message, "vyx-dialog-message", true));
  if (dialog.title || dialog.message) {
    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_top(separator, 8);
    gtk_box_append(GTK_BOX(group), separator);
  }
  Layout layout{column, nullptr, kSheetMaxWidth, kSheetSideMargin};
  for (size_t i = 0; i < dialog.buttons.size(); ++i) {
    // Only the first Cancel button is skipped here; a further one stays in the group like an
    // ordinary choice.
    if (prompt->cancel_index == i) continue;
    GtkWidget* button = dialog_button(prompt, dialog, i);
    if (!layout.focus_target) layout.focus_target = button;
    gtk_box_append(GTK_BOX(group), button);
  }
  if (gtk_widget_get_first_child(group)) {
    gtk_box_append(GTK_BOX(column), group);
  } else {
    // The empty group got no parent, so its floating reference has no owner. Sinking and then
    // dropping it frees the widget.
    g_object_ref_sink(group);
    g_object_unref(group);
  }
  if (prompt->cancel_index) {
    GtkWidget* cancel_card = sheet_card();
    GtkWidget* cancel = dialog_button(prompt, dialog, *prompt->cancel_index);
    gtk_box_append(GTK_BOX(cancel_card), cancel);
    gtk_box_append(GTK_BOX(column), cancel_card);
    if (!layout.focus_target) layout.focus_target = cancel;
  }
  gtk_box_append(GTK_BOX(backdrop), column);
  return layout;
}

// Gives the focus back to the widget that had it before the prompt, provided that widget is still
// in a window and sensitive. Otherwise the window's focus is cleared so that it does not remain on
// a button of the closing prompt.
void restore_focus(DialogState& state) {
  corvanta::glib::ObjectPtr<GtkWidget> previous = state.previous_focus.get();
  if (previous && gtk_widget_get_root(previous.get()) && gtk_widget_is_sensitive(previous.get())) {
    // A normal focus grab on a GtkText can select its whole content; this variant leaves cursor
    // and selection as the user had them.
    if (GTK_IS_TEXT(previous.get())) {
      gtk_text_grab_focus_without_selecting(GTK_TEXT(previous.get()));
    } else {
      gtk_widget_grab_focus(previous.get());
    }
    return;
  }
  corvanta::glib::ObjectPtr<GtkWidget> backdrop = state.backdrop.get();
  GtkRoot* root = backdrop ? gtk_widget_get_root(backdrop.get()) : nullptr;
  // The backdrop may already be out of the window, in which case the surface's root view leads to
  // the same window.
  if (!root) {
    auto surface = state.surface.lock();
    root = surface ? gtk_widget_get_root(GTK_WIDGET(surface->root())) : nullptr;
  }
  if (root && GTK_IS_WINDOW(root)) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
}

}  // namespace

// For an alert, a root 360 wide gives min(340, 360 - 32) = 328, a root 1000 wide gives 340, and a
// root 20 wide gives -12, raised to 0.
int managed_width(float max_width, float side_margin, float root_width) {
  const double w = std::max(std::min(static_cast<double>(max_width), static_cast<double>(root_width) - side_margin), 0.0);
  if (std::isnan(w)) return 0;
  // Converting a double beyond int's range is undefined behaviour, so large values are capped
  // before the cast.
  if (w >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(w);
}

void show_dialog(Surface& surface, const vyx::Dialog& dialog) {
  GtkWidget* root_view = GTK_WIDGET(surface.root());
  GtkWidget* backdrop = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(backdrop, "vyx-dialog-backdrop");

  auto state = std::make_shared<DialogState>();
  state->surface = surface.weak_from_this();
  state->backdrop.set(backdrop);
  GtkRoot* window = gtk_widget_get_root(root_view);
  // Read before the prompt grabs the focus at the end; afterwards this would be one of its own
  // buttons.
  if (GtkWidget* focus = window ? gtk_root_get_focus(window) : nullptr) state->previous_focus.set(focus);
  state->id = dialog.id;

  auto prompt = std::make_shared<Prompt>();
  prompt->state = state;
  prompt->cancelable = dialog.cancelable;
  // Must run before the layout is built, because sheet_layout places the cancel button by this
  // index.
  for (size_t i = 0; i < dialog.buttons.size(); ++i) {
    if (dialog.buttons[i].style == vyx::DialogButtonStyle::Cancel) {
      prompt->cancel_index = i;
      break;
    }
  }

  const Layout layout = dialog.sheet ? sheet_layout(backdrop, prompt, dialog) : alert_layout(backdrop, prompt, dialog);

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  connect_prompt(click, "released", on_backdrop_released, prompt);
  gtk_widget_add_controller(backdrop, GTK_EVENT_CONTROLLER(click));
  GtkEventController* keys = gtk_event_controller_key_new();
  connect_prompt(keys, "key-pressed", on_prompt_key, prompt);
  gtk_widget_add_controller(backdrop, keys);

  gtk_widget_add_css_class(backdrop, "vyx-overlay");
  const float width = surface.display.root_width;
  const float height = surface.display.root_height;
  gtk_widget_set_size_request(layout.container, managed_width(layout.max_width, layout.side_margin, width), -1);
  attach_child_widget(surface.root(), backdrop, Rect{0, 0, width, height});
  // The entry holds strong references to backdrop and container, so both stay valid while it is
  // listed. It gets the state, which close_dialog needs, only for a cancelable prompt.
  register_dialog(surface, OpenPrompt{WeakWidget(root_view),
                             corvanta::glib::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(backdrop))),
                             corvanta::glib::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(layout.container))),
                             dialog.cancelable ? state : nullptr, layout.max_width, layout.side_margin});

  gtk_widget_set_opacity(backdrop, 0);
  // With reduced motion, or when the backdrop is not mapped, the prompt goes straight to full
  // opacity.
  if (!surface.display.reduce_motion && gtk_widget_get_mapped(backdrop)) {
    attach_opacity_fade(backdrop, kPromptFadeInMs, 0, 1);
  } else {
    gtk_widget_set_opacity(backdrop, 1);
  }
  // Comes after attaching, since a widget outside a window cannot take the focus.
  if (layout.focus_target) gtk_widget_grab_focus(layout.focus_target);
}

void close_dialog(const std::shared_ptr<DialogState>& state, int index) {
  if (state->closed) return;
  // Set before anything else, because the focus change and the event below may lead back into this
  // function.
  state->closed = true;
  restore_focus(*state);

  // A prompt whose surface is gone went with it.
  std::shared_ptr<Surface> surface = state->surface.lock();
  if (corvanta::glib::ObjectPtr<GtkWidget> backdrop = surface ? state->backdrop.get() : nullptr) {
    // No entry means the prompt was already taken off the list, for example by take_open_dialogs,
    // whose caller detaches the backdrop. The answer below is still sent.
    if (std::optional<OpenPrompt> entry = take_dialog(*surface, backdrop.get())) {
      // While it fades, the backdrop lets clicks through to the views beneath.
      gtk_widget_set_can_target(backdrop.get(), FALSE);
      corvanta::glib::ObjectPtr<GtkWidget> root = entry->root.get();
      VyxView* root_view = root && VYX_IS_VIEW(root.get()) ? VYX_VIEW(root.get()) : nullptr;
      if (gtk_widget_get_mapped(backdrop.get()) && root_view) {
        // Starts from the current opacity: a prompt closed at 0.4 during its fade-in fades from
        // 0.4 instead of jumping to 1.
        attach_fade_out(backdrop.get(), kPromptFadeOutMs, gtk_widget_get_opacity(backdrop.get()), root_view);
      } else {
        gtk_widget_set_opacity(backdrop.get(), 0);
        if (root_view) unparent_view(root_view, backdrop.get());
      }
    }
  }
  if (surface) {
    emit_view_event(*surface, 1, kDialogEvent,
                    vyx::Value(vyx::ValueObject{{"id", vyx::Value(static_cast<double>(state->id))},
                                                {"index", vyx::Value(static_cast<double>(index))}}));
  }
}

void register_dialog(Surface& surface, OpenPrompt entry) { surface.prompts.borrow_mut()->push_back(std::move(entry)); }

std::optional<OpenPrompt> take_dialog(Surface& surface, GtkWidget* backdrop) {
  auto prompts = surface.prompts.borrow_mut();
  for (auto it = prompts->begin(); it != prompts->end(); ++it) {
    if (it->backdrop.get() == backdrop) {
      // Moved out before the erase, which would destroy it. The caller receives the entry's
      // references after the borrow has ended.
      OpenPrompt entry = std::move(*it);
      prompts->erase(it);
      return entry;
    }
  }
  return std::nullopt;
}

std::vector<OpenPrompt> take_open_dialogs(Surface& surface) { return std::exchange(*surface.prompts.borrow_mut(), {}); }

void apply_width_requests(Surface& surface, float width, float height) {
  // Copied out first: attaching re-allocates, which may run other steps.
  std::vector<GtkWidget*> resized;
  {
    auto prompts = surface.prompts.borrow();
    for (const OpenPrompt& p : *prompts) {
      // Recomputed from the limits kept in the entry, so an alert shrunk to 328 by a root of 360
      // returns to 340 once the root reaches 372.
      gtk_widget_set_size_request(p.container.get(), managed_width(p.max_width, p.side_margin, width), -1);
      resized.push_back(p.backdrop.get());
    }
  }
  for (GtkWidget* backdrop : resized) attach_child_widget(surface.root(), backdrop, Rect{0, 0, width, height});
}

void top_overlay_child(Surface& surface) {
  GtkWidget* root = GTK_WIDGET(surface.root());
  GtkWidget* last = gtk_widget_get_last_child(root);
  std::vector<GtkWidget*> backdrops;
  {
    auto prompts = surface.prompts.borrow();
    for (const OpenPrompt& p : *prompts) {
      // The last child is drawn on top, so if it is already a backdrop nothing has to move.
      if (p.backdrop.get() == last) return;
      backdrops.push_back(p.backdrop.get());
    }
  }
  for (GtkWidget* backdrop : backdrops) {
    // A null sibling means the end of the child list. Going through the prompts in list order
    // keeps their stacking: children A, B, view become B, view, A and then view, A, B.
    if (gtk_widget_get_parent(backdrop) == root) gtk_widget_insert_before(backdrop, root, nullptr);
  }
}

}  // namespace vyx::host
