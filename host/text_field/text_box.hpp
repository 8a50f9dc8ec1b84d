#pragma once
// VyxTextBox: the accessible text box around a single-line field's GtkText.
// GTK 4.8 hands a screen reader the text of an editable that delegates to a
// GtkText, as an entry does, but never the text of a bare GtkText; this box
// is that editable, and adds nothing else: its one child fills it.

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define VYX_TYPE_TEXT_BOX (vyx_text_box_get_type())
G_DECLARE_FINAL_TYPE(VyxTextBox, vyx_text_box, VYX, TEXT_BOX, GtkWidget)
G_END_DECLS

namespace vyx::host {

// A box (floating reference) that parents `text` and delegates to it.
GtkWidget* text_box_new(GtkWidget* text);

}  // namespace vyx::host
