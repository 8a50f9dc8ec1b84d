/*
 * Carries out the commands that the framework sends to a surface, with most of the code serving
 * the clipboard. run_host_command picks a branch by the command's type at compile time and either
 * acts at once, hands the work to another module or starts an asynchronous GDK read. Such a read
 * carries a heap task with a weak reference to the surface, so its callback can answer with a view
 * event or drop the result when the surface is gone. A paste chains several reads on one task and
 * ends in a single event. The byte helpers turn clipboard data into UTF-8 text, data: URIs and
 * image sizes for those events.
 */
#include "host/system/system.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <array>
#include <cstring>

#include "host/gtk/glib_box.hpp"
#include "host/window/chrome.hpp"
#include "host/system/file_requests.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/log.hpp"
#include "host/window/menu_style.hpp"
#include "host/navigation/nav_back.hpp"
#include "host/surface.hpp"
#include "host/system/system_dialog.hpp"
#include "host/system/system_display.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/protocol/theme_tokens.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ErrorPtr;
using corvanta::glib::ObjectPtr;

// Shared by the text, image and file reads and by the answers that only say whether something is
// there; the id in the answer ties it to its request.
constexpr uint32_t kClipboardEvent = 48;
constexpr uint32_t kOpenUrlEvent = 65;
// Goes to the node that was pasted into, while the clipboard and URL answers go to node 1.
constexpr uint32_t kPasteViewEvent = 67;

// Indexed by host_command_tag, so the order must follow the tags. A surplus name fails to compile,
// but a lacking one leaves a null pointer at the end, which command_text would then turn into a
// string.
constexpr std::array<const char*, kHostCommandCount> kCommandNames = {
    "Focus", "Blur", "ScrollTo", "LayoutAnimation", "ExitApp", "Back", "Reload", "GoBack", "GoForward",
    "StopLoading", "InjectJavaScript", "PostMessage", "SendInput", "Seek", "ScrollToIndex", "ZoomTo",
    "ScrollToEnd", "StatusBar", "Tokens", "SetStatusBar", "Dialog", "SetJsResponder", "ClearJsResponder",
    "SetSelection", "Announce", "ImageInfo", "AccessibilityFocus", "Measure", "SetClipboard",
    "ReadClipboard", "SetClipboardImage", "ReadClipboardImage", "ReadClipboardFiles", "PickImages",
    "OpenUrl", "PickScreenColor", "FileRequest", "Speech", "Desktop", "HostCall", "Native"};

// g_unichar_to_utf8 writes at most six bytes and no terminator, so the returned length decides how
// much of the buffer is appended.
void append_utf8(std::string& out, uint32_t cp) {
  char buf[6];
  int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<size_t>(n));
}

// Turns UTF-16 without its byte order mark into UTF-8. A surrogate half without its partner
// becomes U+FFFD instead of invalid UTF-8, and the unit after it is still read on its own.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  size_t units = bytes.size() / 2;  // a trailing odd byte is ignored
  auto unit = [&](size_t i) {
    // The cast to an unsigned byte comes before the shift; a plain char of 0x80 or more could
    // otherwise be negative and spoil the other half.
    auto lo = static_cast<uint8_t>(bytes[2 * i + (little_endian ? 0 : 1)]);
    auto hi = static_cast<uint8_t>(bytes[2 * i + (little_endian ? 1 : 0)]);
    return static_cast<uint32_t>(hi << 8 | lo);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    // The bound check comes first, so a high surrogate in the last unit never reads past the end.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half gives ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600; the extra step of i then skips the low half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  CharPtr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return text.get();
}

// Goes by the leading bytes only and returns a string literal, so the pointer stays valid whatever
// happens to the input. Null means that no known type matched.
const char* detect_image_type(std::string_view b) {
  // substr cuts the length down to what is there, so input shorter than the magic just compares
  // unequal.
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("BM")) return "image/bmp";
  // The size check has to come before substr(8, 4), which throws when the start lies past the end.
  // Bytes 4 to 7 hold the RIFF length and are not compared.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  // These magics contain a zero byte, so their length is given; built from the bare literal, the
  // view would stop at the zero and match too much.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
  return nullptr;
}

// Reads four bytes, most significant first: 00 00 01 2C gives 300. The caller must make sure that
// at + 4 does not pass the end.
uint32_t be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// The pixel size from the header; the image loader reads the types whose
// header is not at a fixed place.
std::optional<std::pair<uint32_t, uint32_t>> image_size(std::string_view bytes, std::string_view type) {
  if (type == "image/png") {
    // A PNG starts with an 8-byte signature, then a 4-byte chunk length and the chunk name at 12.
    // Width and height follow at 16 and 20, so 24 bytes are enough.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return std::pair{be32(bytes, 16), be32(bytes, 20)};
  }
  ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  std::pair<int, int> size{0, 0};
  void (*on_size)(GdkPixbufLoader*, int, int, gpointer) = [](GdkPixbufLoader*, int w, int h, gpointer data) {
    *static_cast<std::pair<int, int>*>(data) = {w, h};
  };
  // The signal fires once the loader knows the size. The handler writes into the local pair, which
  // is why the loader is closed before this function returns.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &size);
  // Errors of the write and the close are ignored on purpose of the check below: if the header
  // could not be read, the size stays 0 by 0 and the result is empty.
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (size.first <= 0 || size.second <= 0) return std::nullopt;
  return std::pair{static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second)};
}

// Copies the bytes, so the caller may release the GBytes straight after. An empty GBytes can give
// a null pointer, which std::string must not be handed.
std::string gbytes_string(GBytes* bytes) {
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

// Encodes the texture as PNG whatever format the clipboard held, then sends it through the same
// check as other image bytes. A null texture, as after a failed read, gives no image. The texture
// stays the caller's to release.
std::optional<ClipboardImage> texture_image(GdkTexture* texture) {
  if (!texture) return std::nullopt;
  GBytes* png = gdk_texture_save_to_png_bytes(texture);
  std::string bytes = gbytes_string(png);
  g_bytes_unref(png);
  return clipboard_image_from_bytes(std::move(bytes));
}

// Only files with a local absolute path are listed.
std::vector<std::string> file_uris(const GValue* value) {
  std::vector<std::string> uris;
  // A failed read passes null here, and a value of another type has no file list to unbox; both
  // give an empty list.
  if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return uris;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  if (!list) return uris;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* l = files; l; l = l->next) {
    auto* file = G_FILE(l->data);
    CharPtr path(g_file_get_path(file));
    // g_file_get_path gives null for a file without a local path, such as one on a remote
    // location.
    if (!path || path.get()[0] != '/') continue;
    CharPtr uri(g_file_get_uri(file));
    uris.emplace_back(uri.get());
  }
  // Only the list cells are ours to free; the files belong to the file list.
  g_slist_free(files);
  return uris;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Tells whether the clipboard can deliver the type, without reading any content. Another
// application usually offers only MIME types, so the formats are first widened by the types GTK
// can build from them: an offer of image/png then also counts as GDK_TYPE_TEXTURE.
bool offers(GdkClipboard* clipboard, GType type) {
  // The union call consumes the formats it is given, so it gets a reference of its own; the result
  // is released below.
  GdkContentFormats* formats = gdk_content_formats_union_deserialize_gtypes(
      gdk_content_formats_ref(gdk_clipboard_get_formats(clipboard)));
  bool has = gdk_content_formats_contain_gtype(formats, type);
  gdk_content_formats_unref(formats);
  return has;
}

// What a single clipboard read needs when its callback runs. The callback takes the box back
// first, so the task is freed on each path, also when the surface has gone.
struct ReadTask {
  ObjectPtr<GdkClipboard> clipboard;
  // Weak, so that a pending read does not keep a closed surface alive.
  std::weak_ptr<Surface> surface;
  uint32_t id = 0;
};

// The task holds its own reference to the clipboard, hence the g_object_ref.
gpointer new_task(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id) {
  return GBox<ReadTask>::make(
      ReadTask{ObjectPtr<GdkClipboard>(GDK_CLIPBOARD(g_object_ref(clipboard))), std::move(surface), id});
}

// One paste: the reads run one after another and end in one event.
struct PasteTask {
  ObjectPtr<GdkClipboard> clipboard;
  std::weak_ptr<Surface> surface;
  uint32_t node = 0;
  // The three flags are taken from the formats when the paste starts. A step whose flag is false
  // is skipped and passes the task straight on.
  bool html_offered = false;
  bool image_offered = false;
  bool files_offered = false;
  PasteContents contents;
  // The memory stream that collects the HTML; kept here so that it outlives the callback that
  // starts the copy.
  ObjectPtr<GOutputStream> sink;
};

void paste_read_image(PasteTask* task);
void paste_read_files(PasteTask* task);
void paste_finish(PasteTask* task);

// The one place where a paste task ends. The box is taken back before the surface is looked up, so
// the task is freed even if no event can be sent; it stays usable through the raw pointer until
// the function returns.
void paste_finish(PasteTask* task) {
  auto owned = GBox<PasteTask>::take(task);
  if (auto surface = task->surface.lock()) {
    emit_view_event(*surface, task->node, kPasteViewEvent, paste_contents_value(task->contents));
  }
}

void paste_read_image(PasteTask* task) {
  // Files win over an image: once a local file was found, the image is not read and the images of
  // the event stay empty.
  if (!task->image_offered || !task->contents.files.empty()) return paste_finish(task);
  gdk_clipboard_read_texture_async(
      task->clipboard.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<PasteTask*>(data);
        GdkTexture* texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, nullptr);
        if (texture) {
          if (auto image = texture_image(texture)) t->contents.images.push_back(std::move(*image));
          g_object_unref(texture);
        }
        paste_finish(t);
      },
      task);
}

// Runs before the image step, because that step looks at the files found here. A failed read
// leaves the files empty, so an offered image is still tried.
void paste_read_files(PasteTask* task) {
  if (!task->files_offered) return paste_read_image(task);
  gdk_clipboard_read_value_async(
      task->clipboard.get(), GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<PasteTask*>(data);
        const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
        t->contents.files = file_uris(value);
        paste_read_image(t);
      },
      task);
}

// Second step of the chain, after the plain text. Whatever goes wrong with the HTML, the task
// moves on to the files, so the paste still ends in its event.
void paste_read_html(PasteTask* task) {
  if (!task->html_offered) return paste_read_files(task);
  static const char* kHtml[] = {"text/html", nullptr};
  gdk_clipboard_read_async(
      task->clipboard.get(), kHtml, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<PasteTask*>(data);
        GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
        if (!stream) return paste_read_files(t);
        t->sink.reset(g_memory_output_stream_new_resizable());
        // The stream is copied without blocking the GTK thread. Closing the target matters: the
        // bytes can only be stolen from a memory stream that is closed.
        g_output_stream_splice_async(
            t->sink.get(), stream,
            static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                  G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
            G_PRIORITY_DEFAULT, nullptr,
            [](GObject* sink, GAsyncResult* res, gpointer d) {
              auto* pt = static_cast<PasteTask*>(d);
              // The result is the number of bytes copied, or -1 on failure; 0 is a valid, empty
              // document.
              if (g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), res, nullptr) >= 0) {
                GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
                pt->contents.html = decode_html_bytes(gbytes_string(bytes));
                g_bytes_unref(bytes);
              }
              paste_read_files(pt);
            },
            t);
        // The running copy holds its own reference to the stream, so ours can go now.
        g_object_unref(stream);
      },
      task);
}

// Writes a value as readable text for the log, calling itself for lists and objects. An object
// with a = 1 and b = [true, "x"] becomes {a: 1, b: [true, "x"]}.
std::string value_text(const vyx::Value& value) {
  if (value.is_none()) return "none";
  if (auto b = value.as_bool()) return *b ? "true" : "false";
  if (auto n = value.as_number()) {
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    // Independent of the locale, so the decimal sign is a point everywhere.
    return g_ascii_dtostr(buf, sizeof buf, *n);
  }
  if (const std::string* text = value.as_text()) {
    // Escapes quotes, control characters and non-ASCII bytes, so a text with line breaks stays on
    // one log line.
    corvanta::glib::CharPtr escaped(g_strescape(text->c_str(), nullptr));
    return "\"" + std::string(escaped.get()) + "\"";
  }
  std::string out;
  if (const vyx::ValueList* list = value.as_list()) {
    // An item's text is never empty, so an empty out marks the first item, which gets no comma.
    for (const auto& item : *list) out += (out.empty() ? "" : ", ") + value_text(item);
    return "[" + out + "]";
  }
  // The other kinds have all returned by now; what is left is taken to be an object, without a
  // check.
  for (const auto& [name, field] : *value.as_object()) out += (out.empty() ? "" : ", ") + name + ": " + value_text(field);
  return "{" + out + "}";
}

// The kind's name and the fields that the unsupported kinds carry.
std::string command_text(const HostCommand& command) {
  std::string fields;
  auto add = [&](const char* name, const std::string& text) {
    fields += (fields.empty() ? " { " : ", ") + std::string(name) + ": " + text;
  };
  std::visit(
      [&](const auto& c) {
        if constexpr (requires { c.id; }) add("id", std::to_string(c.id));
        if constexpr (requires { c.name; }) add("name", value_text(vyx::Value(c.name)));
        if constexpr (requires { c.text; }) add("text", value_text(vyx::Value(c.text)));
        // Fields of other types (typed records) are left out.
        if constexpr (requires { value_text(c.input); }) add("input", value_text(c.input));
        if constexpr (requires { value_text(c.call); }) add("call", value_text(c.call));
        if constexpr (requires { value_text(c.request); }) add("request", value_text(c.request));
        if constexpr (requires { value_text(c.args); }) add("args", value_text(c.args));
      },
      command);
  return kCommandNames[host_command_tag(command)] + (fields.empty() ? "" : fields + " }");
}

void log_unsupported(const HostCommand& command) {
  log::debug(log::kSystem, [&] { return "linux: command " + command_text(command) + " is not supported"; });
}

}  // namespace

// Clipboard HTML comes in different encodings, told apart by the byte order mark: FF FE 3C 00 is
// little-endian and gives "<". Without a mark the bytes count as UTF-8, and invalid ones are
// replaced, so the result is valid UTF-8 in each case.
std::string decode_html_bytes(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xff\xfe") return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xfe\xff") return decode_utf16(bytes.substr(2), false);
  CharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

// Gives the decoded bytes, or nothing when the text is not a base64 data: URI. For
// data:image/png;base64,QUJD the media part is image/png;base64 and the result is "ABC". The media
// type itself is not looked at, and an empty payload gives an empty string, not a missing one.
std::optional<std::string> base64_data_uri_bytes(std::string_view uri) {
  if (uri.size() < 5 || g_ascii_strncasecmp(uri.data(), "data:", 5) != 0) return std::nullopt;
  size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view media = uri.substr(5, comma - 5);
  constexpr std::string_view kMarker = ";base64";
  // The marker must be the last part before the comma, in either case of letters. The length check
  // keeps the pointer below from going before the start of the media part.
  if (media.size() < kMarker.size() ||
      g_ascii_strncasecmp(media.data() + media.size() - kMarker.size(), kMarker.data(), kMarker.size()) != 0) {
    return std::nullopt;
  }
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string digits;
  for (char c : uri.substr(comma + 1)) {
    // Padding and white space are dropped wherever they stand; the right padding is put back
    // below.
    if (c == '=' || g_ascii_isspace(c)) continue;
    // Checked here because g_base64_decode skips characters it does not know and would decode the
    // rest without an error.
    if (kAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    digits.push_back(c);
  }
  // A single digit left over carries no byte.
  if (digits.size() % 4 == 1) digits.pop_back();
  // Fills up to a multiple of four: "QUI" gets one sign and decodes to "AB". The outer remainder
  // turns 4 into 0 when the length already fits.
  digits.append((4 - digits.size() % 4) % 4, '=');
  gsize size = 0;
  guchar* bytes = g_base64_decode(digits.c_str(), &size);
  std::string out = size ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
  g_free(bytes);
  return out;
}

// The type comes from the bytes themselves, not from what a sender declared. Unknown types and
// images whose size cannot be read give nothing.
std::optional<ClipboardImage> clipboard_image_from_bytes(std::string bytes) {
  const char* type = detect_image_type(bytes);
  if (!type) return std::nullopt;
  auto size = image_size(bytes, type);
  if (!size) return std::nullopt;
  // The bytes can be moved here since neither the type, a literal, nor the size points into them.
  return ClipboardImage{std::move(bytes), type, size->first, size->second};
}

// Three answers are possible: the image with its size in pixels, tooLarge with the byte count when
// it exceeds the limit, or only id and has when there is no image.
vyx::Value clipboard_image_answer(uint32_t id, const std::optional<ClipboardImage>& image, size_t max_bytes) {
  vyx::ValueObject answer{{"id", vyx::Value(static_cast<double>(id))}, {"has", vyx::Value(true)}};
  // The limit counts the raw bytes and includes the limit itself. The base64 text is a third
  // longer: 3000 bytes become 4000 characters.
  if (image && image->bytes.size() <= max_bytes) {
    answer.emplace_back("uri", vyx::Value("data:" + image->mime_type + ";base64," + base64(image->bytes)));
    answer.emplace_back("width", vyx::Value(static_cast<double>(image->width)));
    answer.emplace_back("height", vyx::Value(static_cast<double>(image->height)));
  } else if (image) {
    answer.emplace_back("tooLarge", vyx::Value(static_cast<double>(image->bytes.size())));
  }
  return vyx::Value(std::move(answer));
}

// The text key is left out when no text was read, while html, images and files are present even
// when empty.
vyx::Value paste_contents_value(const PasteContents& contents) {
  vyx::ValueObject out;
  if (contents.text) out.emplace_back("text", vyx::Value(*contents.text));
  out.emplace_back("html", vyx::Value(contents.html));
  vyx::ValueList images;
  for (const auto& image : contents.images) {
    images.emplace_back(vyx::ValueObject{
        {"uri", vyx::Value("data:" + image.mime_type + ";base64," + base64(image.bytes))},
        {"mimeType", vyx::Value(image.mime_type)},
        {"width", vyx::Value(static_cast<double>(image.width))},
        {"height", vyx::Value(static_cast<double>(image.height))}});
  }
  out.emplace_back("images", vyx::Value(std::move(images)));
  vyx::ValueList files;
  for (const auto& f : contents.files) files.emplace_back(f);
  out.emplace_back("files", vyx::Value(std::move(files)));
  return vyx::Value(std::move(out));
}

// Answers a text read, and also the requests that end without a read, for images too. Without a
// text the key is missing, which differs from an empty text.
void send_clipboard_reply(Surface& surface, uint32_t id, bool has, const std::optional<std::string>& text) {
  vyx::ValueObject answer{{"id", vyx::Value(static_cast<double>(id))}, {"has", vyx::Value(has)}};
  if (text) answer.emplace_back("text", vyx::Value(*text));
  emit_view_event(surface, 1, kClipboardEvent, vyx::Value(std::move(answer)));
}

void read_clipboard_text(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id) {
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto task = GBox<ReadTask>::take(data);
        GError* raw = nullptr;
        CharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &raw));
        ErrorPtr error(raw);
        if (error) log::debug(log::kSystem, [&] { return std::string("linux: clipboard read failed: ") + error->message; });
        auto live = task->surface.lock();
        if (!live) return;
        // A failed read is still answered, with has false and no text, so the request does not
        // stay open.
        send_clipboard_reply(*live, task->id, text != nullptr,
                             text ? std::optional<std::string>(text.get()) : std::nullopt);
      },
      new_task(clipboard, std::move(surface), id));
}

// Called once the clipboard has offered an image. If the read then fails, the answer still says
// has, but carries no uri.
void read_clipboard_image(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id) {
  gdk_clipboard_read_texture_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto task = GBox<ReadTask>::take(data);
        GError* raw = nullptr;
        GdkTexture* texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, &raw);
        ErrorPtr error(raw);
        if (error) {
          log::debug(log::kSystem, [&] { return std::string("linux: clipboard image read failed: ") + error->message; });
        }
        std::optional<ClipboardImage> image = texture_image(texture);
        if (texture) g_object_unref(texture);
        if (auto live = task->surface.lock()) {
          emit_view_event(*live, 1, kClipboardEvent, clipboard_image_answer(task->id, image));
        }
      },
      new_task(clipboard, std::move(surface), id));
}

void read_clipboard_files(GdkClipboard* clipboard, std::weak_ptr<Surface> surface, uint32_t id) {
  gdk_clipboard_read_value_async(
      clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto task = GBox<ReadTask>::take(data);
        GError* raw = nullptr;
        // The value belongs to the clipboard and is not freed here; the URIs are copied out of it.
        const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, &raw);
        ErrorPtr error(raw);
        if (error) {
          log::debug(log::kSystem, [&] { return std::string("linux: clipboard files read failed: ") + error->message; });
        }
        std::vector<std::string> uris = error ? std::vector<std::string>{} : file_uris(value);
        auto live = task->surface.lock();
        if (!live) return;
        emit_view_event(*live, 1, kClipboardEvent,
                        vyx::Value(vyx::ValueObject{{"id", vyx::Value(static_cast<double>(task->id))},
                                                    {"has", vyx::Value(!uris.empty())},
                                                    {"files", vyx::Value(join_lines(uris))}}));
      },
      new_task(clipboard, std::move(surface), id));
}

// Starts a paste: text, then HTML, files and image, one after another on the same task, then one
// event to the node. The surface must be owned by a shared_ptr, because the task takes a weak
// reference from it.
void emit_paste_event(GdkClipboard* clipboard, Surface& surface, uint32_t node) {
  GdkContentFormats* formats = gdk_content_formats_union_deserialize_gtypes(
      gdk_content_formats_ref(gdk_clipboard_get_formats(clipboard)));
  // The reads hand the task on; the last one takes it back.
  gpointer task = GBox<PasteTask>::make(PasteTask{ObjectPtr<GdkClipboard>(GDK_CLIPBOARD(g_object_ref(clipboard))),
                                                  surface.weak_from_this(),
                                                  node,
                                                  gdk_content_formats_contain_mime_type(formats, "text/html") != FALSE,
                                                  gdk_content_formats_contain_gtype(formats, GDK_TYPE_TEXTURE) != FALSE,
                                                  gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) != FALSE,
                                                  {},
                                                  nullptr});
  gdk_content_formats_unref(formats);
  // The text is asked for without looking at the offers; a clipboard without text gives null here,
  // and the chain goes on.
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<PasteTask*>(data);
        CharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr));
        if (text) t->contents.text = text.get();
        paste_read_html(t);
      },
      task);
}

// Runs when the launch has ended, which may be after the surface closed; then only the log hears
// of a failure.
void url_launch_finished(const std::weak_ptr<Surface>& surface, uint32_t id, const std::optional<std::string>& error) {
  if (error) log::debug(log::kSystem, [&] { return "linux: opening a URL failed: " + *error; });
  auto live = surface.lock();
  if (!live) return;
  emit_view_event(*live, 1, kOpenUrlEvent,
                  vyx::Value(vyx::ValueObject{{"id", vyx::Value(static_cast<double>(id))},
                                              {"opened", vyx::Value(!error.has_value())}}));
}

// A kind without a branch falls through to the log. The display may be null: clipboard writes are
// then skipped, and clipboard reads are answered at once with has false.
void run_host_command(Surface& surface, const HostCommand& command) {
  GdkDisplay* display = gdk_display_get_default();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::ExitApp>) {
          // Closing waits for the idle loop, so the window is not torn down while this command is
          // still being carried out.
          if (GtkWindow* window = window_of(surface)) close_window_on_idle(window);
        } else if constexpr (std::is_same_v<C, cmd::Dialog>) {
          auto dialog = vyx::dialog_from_value(c.dialog);
          if (!dialog) return log::warning(log::kSystem, "linux: unusable dialog: " + dialog.error());
          show_dialog(surface, *dialog);
        } else if constexpr (std::is_same_v<C, cmd::Desktop>) {
          auto request = vyx::desktop_from_value(c.request);
          if (!request) return log::warning(log::kSystem, "linux: unusable desktop request: " + request.error());
          run_desktop_command(surface, *request);
        } else if constexpr (std::is_same_v<C, cmd::Back>) {
          schedule_back(surface);
        } else if constexpr (std::is_same_v<C, cmd::Tokens>) {
          std::optional<vyx::Tokens> tokens = vyx::read_tokens(c.tokens);
          if (!tokens) {
            log::warning(log::kSystem, "linux: theme tokens of an unknown shape are ignored");
            return;
          }
          auto state = display_state().borrow();
          // Tokens only restyle the menus here, and only once the style provider exists; before
          // that they have no effect.
          if (state->menu_style_provider) {
            compat::load_css(state->menu_style_provider.get(), menu_css(ThemeTokens{tokens->colors}));
          }
        } else if constexpr (std::is_same_v<C, cmd::SetClipboard>) {
          if (display) gdk_clipboard_set_text(gdk_display_get_clipboard(display), c.text.c_str());
        } else if constexpr (std::is_same_v<C, cmd::SetClipboardImage>) {
          const std::string* text = c.image.as_text();
          auto bytes = text ? base64_data_uri_bytes(*text) : std::nullopt;
          if (!bytes) {
            log::warning(log::kSystem, "Clipboard.writeImage: not a base64 data: URI");
            return;
          }
          // g_bytes_new copies, so the decoded string need not outlive the call. Decoding comes
          // before the display check, so an unusable image is reported either way.
          GBytes* data = g_bytes_new(bytes->data(), bytes->size());
          GError* raw = nullptr;
          GdkTexture* texture = gdk_texture_new_from_bytes(data, &raw);
          g_bytes_unref(data);
          ErrorPtr error(raw);
          if (!texture) {
            log::warning(log::kSystem, std::string("Clipboard.writeImage: ") + (error ? error->message : "no image"));
            return;
          }
          if (display) gdk_clipboard_set_texture(gdk_display_get_clipboard(display), texture);
          // The clipboard keeps its own reference to the texture; this one is released whether or
          // not there was a display.
          g_object_unref(texture);
        } else if constexpr (std::is_same_v<C, cmd::ReadClipboard> || std::is_same_v<C, cmd::ReadClipboardImage>) {
          constexpr bool kText = std::is_same_v<C, cmd::ReadClipboard>;
          GdkClipboard* clipboard = display ? gdk_display_get_clipboard(display) : nullptr;
          bool has = clipboard && offers(clipboard, kText ? G_TYPE_STRING : GDK_TYPE_TEXTURE);
          // Nothing is read when the type is not offered or when only its presence was asked for;
          // the answer goes out before this call returns.
          if (!has || c.has_only) return send_clipboard_reply(surface, c.id, has, std::nullopt);
          if constexpr (kText) {
            read_clipboard_text(clipboard, surface.weak_from_this(), c.id);
          } else {
            read_clipboard_image(clipboard, surface.weak_from_this(), c.id);
          }
        } else if constexpr (std::is_same_v<C, cmd::ReadClipboardFiles>) {
          GdkClipboard* clipboard = display ? gdk_display_get_clipboard(display) : nullptr;
          if (clipboard && offers(clipboard, GDK_TYPE_FILE_LIST)) {
            return read_clipboard_files(clipboard, surface.weak_from_this(), c.id);
          }
          // The same keys as the answer of a real read, so the receiver sees one shape in both
          // cases.
          emit_view_event(surface, 1, kClipboardEvent,
                          vyx::Value(vyx::ValueObject{{"id", vyx::Value(static_cast<double>(c.id))},
                                                      {"has", vyx::Value(false)},
                                                      {"files", vyx::Value("")}}));
        } else if constexpr (std::is_same_v<C, cmd::OpenUrl>) {
          std::weak_ptr<Surface> weak = surface.weak_from_this();
          // Copied because the callback may run after the command is gone.
          uint32_t id = c.id;
          compat::open_uri(window_of(surface), c.url, [weak, id](std::string error) {
            // An empty text from open_uri means success and becomes a missing error.
            url_launch_finished(weak, id, error.empty() ? std::nullopt : std::optional<std::string>(error));
          });
        } else if constexpr (std::is_same_v<C, cmd::FileRequest>) {
          handle_file_request(surface, c.id, c.request);
        } else if constexpr (std::is_same_v<C, cmd::PickImages>) {
          start_image_pick(surface, c.id, c.request);
        } else if constexpr (std::is_same_v<C, cmd::Announce>) {
#if GTK_CHECK_VERSION(4, 14, 0)
          compat::announce(GTK_WIDGET(surface.root()), c.text);
#else
          log_unsupported(command);  // this GTK has no announcements
#endif
        } else if constexpr (std::is_same_v<C, cmd::LayoutAnimation> || std::is_same_v<C, cmd::StatusBar> ||
                             std::is_same_v<C, cmd::SetStatusBar>) {
          // Nothing to do on this desktop.
        } else {
          log_unsupported(command);
        }
      },
      command);
}

}  // namespace vyx::host
