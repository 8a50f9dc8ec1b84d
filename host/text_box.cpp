#include "host/text_box.hpp"

struct _VyxTextBox {
  GtkWidget parent_instance;
  GtkWidget* text;  // the child, held by parenting
};

static GtkEditable* vyx_text_box_get_delegate(GtkEditable* editable) {
  return GTK_EDITABLE(VYX_TEXT_BOX(editable)->text);
}

static void vyx_text_box_editable_init(GtkEditableInterface* iface) {
  iface->get_delegate = vyx_text_box_get_delegate;
}

// The box says it has the focus while its text has it, and can take it when
// its text can, as GTK's entry does;
// a widget's own answer is whether it is the focus widget itself, so the box
// would report every focus change of its text as a loss. GTK 4.8 keeps the
// accessible interface's layout private; its first members are those that
// GTK 4.10 made public, and only these are touched here.
#if GTK_CHECK_VERSION(4, 10, 0)
using AccessibleInterface = GtkAccessibleInterface;
using PlatformState = GtkAccessiblePlatformState;
constexpr PlatformState kFocusableState = GTK_ACCESSIBLE_PLATFORM_STATE_FOCUSABLE;
constexpr PlatformState kFocusedState = GTK_ACCESSIBLE_PLATFORM_STATE_FOCUSED;
#else
enum PlatformState { kFocusableState = 0, kFocusedState = 1 };
struct AccessibleInterface {
  GTypeInterface g_iface;
  gpointer get_at_context;
  gboolean (*get_platform_state)(GtkAccessible* self, PlatformState state);
};
#endif

static AccessibleInterface* vyx_text_box_parent_accessible = nullptr;

static gboolean vyx_text_box_get_platform_state(GtkAccessible* accessible, PlatformState state) {
  VyxTextBox* box = VYX_TEXT_BOX(accessible);
  if (state == kFocusedState) return box->text && gtk_widget_has_focus(box->text);
  if (state == kFocusableState) return box->text && gtk_widget_get_focusable(box->text);
  return vyx_text_box_parent_accessible->get_platform_state(accessible, state);
}

static void vyx_text_box_accessible_init(AccessibleInterface* iface) {
  vyx_text_box_parent_accessible = static_cast<AccessibleInterface*>(g_type_interface_peek_parent(iface));
  iface->get_platform_state = vyx_text_box_get_platform_state;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(VyxTextBox, vyx_text_box, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_EDITABLE, vyx_text_box_editable_init)
                                  G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE, vyx_text_box_accessible_init))

static void vyx_text_box_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (!gtk_editable_delegate_set_property(object, id, value, spec)) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void vyx_text_box_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (!gtk_editable_delegate_get_property(object, id, value, spec)) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void vyx_text_box_dispose(GObject* object) {
  VyxTextBox* box = VYX_TEXT_BOX(object);
  if (box->text) {
    gtk_editable_finish_delegate(GTK_EDITABLE(box));
    gtk_widget_unparent(box->text);
    box->text = nullptr;
  }
  G_OBJECT_CLASS(vyx_text_box_parent_class)->dispose(object);
}

static void vyx_text_box_class_init(VyxTextBoxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = vyx_text_box_set_property;
  object_class->get_property = vyx_text_box_get_property;
  object_class->dispose = vyx_text_box_dispose;
  gtk_editable_install_properties(object_class, 1);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "vyx-text-box");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_TEXT_BOX);
}

static void vyx_text_box_init(VyxTextBox* box) { box->text = nullptr; }

namespace vyx::host {

GtkWidget* text_box_new(GtkWidget* text) {
  VyxTextBox* box = VYX_TEXT_BOX(g_object_new(VYX_TYPE_TEXT_BOX, nullptr));
  box->text = text;
  gtk_widget_set_parent(text, GTK_WIDGET(box));
  gtk_editable_init_delegate(GTK_EDITABLE(box));
  return GTK_WIDGET(box);
}

}  // namespace vyx::host
