#pragma once
// The framework's host commands that no view handles (window close, going
// back, theme tokens, prompts, window requests, clipboard, image picking,
// URL opening) and the
// clipboard reads behind them and behind a paste into a text field. Answers
// go to node 1 of the surface. GTK thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/value.hpp"

typedef struct _GdkClipboard GdkClipboard;

namespace vyx::host {

class Surface;

// The largest clipboard image that is answered as a data URI.
inline constexpr size_t kMaxClipboardImageBytes = 48u * 1024 * 1024;

// An image taken from a clipboard: its encoded bytes and what they say.
struct ClipboardImage {
  std::string bytes;
  std::string mime_type;
  uint32_t width = 0;
  uint32_t height = 0;
};

// None for bytes of an unknown type or whose size cannot be read.
std::optional<ClipboardImage> clipboard_image_from_bytes(std::string bytes);
// The onClipboard payload of an image read: "uri" with width and height,
// "tooLarge" above `max_bytes`, or neither without an image.
vyx::Value clipboard_image_answer(uint32_t id, const std::optional<ClipboardImage>& image,
                                  size_t max_bytes = kMaxClipboardImageBytes);

// "text/html" bytes: UTF-16 by byte order mark, else UTF-8; never fails.
std::string decode_html_bytes(std::string_view bytes);

// The bytes of a base64 "data:" URI; none for any other text.
std::optional<std::string> base64_data_uri_bytes(std::string_view uri);

// What a paste into a text field carries.
struct PasteContents {
  std::optional<std::string> text;
  std::string html;
  std::vector<ClipboardImage> images;
  std::vector<std::string> files;
};
vyx::Value paste_contents_value(const PasteContents& contents);

void send_clipboard_reply(Surface& surface, uint32_t id, bool has, const std::optional<std::string>& text);
void read_clipboard_text(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id);
void read_clipboard_image(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id);
void read_clipboard_files(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id);
// Collects everything the clipboard offers and sends it as one onPaste.
void emit_paste_event(GdkClipboard* clipboard, Surface& surface, uint32_t node);
void url_launch_finished(const std::weak_ptr<Surface>& surface, uint32_t id, const std::optional<std::string>& error);

// Runs a command that the applier does not handle itself.
void run_host_command(Surface& surface, const HostCommand& command);

}  // namespace vyx::host
