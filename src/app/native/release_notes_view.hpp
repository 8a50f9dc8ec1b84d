#pragma once
// The release notes of an offered update as styled, read-only text whose web
// links open with a click or with Enter on the link. GTK main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::app::native {

// Hands a web link to the desktop; the window is the view's, when it has one.
using NotesLinkOpener = std::function<void(GtkWindow* parent, const std::string& url)>;

// Through the desktop's URI handler; whatever it answers is dropped.
void open_notes_uri(GtkWindow* parent, const std::string& url);

// A text view of `notes` (the renderer's text with its inline markers):
// not editable, with a cursor for the keyboard, wrapped at words and inside
// words too long for a line.
GtkWidget* release_notes_view(std::string_view notes, NotesLinkOpener opener);

// The web link of the first "link:" tag at the position, if any.
std::optional<std::string> notes_link_at(const GtkTextIter& position);

// Opens the link at the position, unless text is selected.
void open_notes_link(GtkTextView* view, const GtkTextIter& position);

}  // namespace corvanta::app::native
