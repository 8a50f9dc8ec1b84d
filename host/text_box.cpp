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

G_DEFINE_FINAL_TYPE_WITH_CODE(VyxTextBox, vyx_text_box, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_EDITABLE, vyx_text_box_editable_init))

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
