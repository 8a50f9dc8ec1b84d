/*
 * Carries out the engine's requests to choose, open, reveal or trash files, and to pick images.
 * handle_file_request decodes a request and run_file_request starts the matching work, whose
 * callback later reports through a copied Pending under the request's id. An image pick takes
 * another way: its callback passes the chosen paths and a PixbufCodec to run_image_pick, together
 * with the engine's sender. State that must survive until a GLib callback travels in a GBox, which
 * the callback takes back and frees.
 */
#include "host/system/file_requests.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "host/gtk/glib_box.hpp"
#include "host/engine_messages.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/image/image_pick.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ErrorPtr;
using corvanta::glib::ObjectPtr;

constexpr const char* kLog = "vyx_platform_linux::file_requests";
constexpr uint32_t kFileRequestEvent = 69;

// Borrowed, not owned: code that needs the window after an asynchronous step must take its own
// reference, as reveal_path does. Null while the root view is not inside a window.
GtkWindow* parent_window(Surface& surface) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(surface.root()));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// What a request keeps until it answers: the surface only weakly.
struct Pending {
  std::weak_ptr<Surface> surface;
  uint32_t id = 0;

  // Sends the result back under the request's id, which tells concurrent requests apart. The lock
  // keeps the surface alive during the call; if the surface is already gone, the answer is
  // dropped. It is const because the callbacks hold their copy in non-mutable lambdas.
  void answer(std::vector<std::string> paths, std::optional<std::string> error) const {
    auto live = surface.lock();
    if (!live) return;
    emit_view_event(*live, 1, kFileRequestEvent,
                    file_request_result_value(FileRequestResult{std::move(paths), std::move(error), id}));
  }
};

std::vector<compat::FileDialogFilter> dialog_filters(const std::vector<FileFilter>& filters) {
  std::vector<compat::FileDialogFilter> out;
  for (const FileFilter& f : filters) out.push_back({f.name, f.extensions});
  return out;
}

// The callback copies Pending because the caller's object may be gone by the time the user closes
// the dialog. Failure and success both answer, so the request does not stay open.
void run_dialog(Surface& surface, const Pending& pending, compat::FileDialogOptions options) {
  compat::run_file_dialog(parent_window(surface), options, [pending](compat::FileDialogResult result) {
    if (!result) {
      log::warning(kLog, "linux: the file dialog failed: " + result.error());
      return pending.answer({}, result.error());
    }
    pending.answer(std::move(*result), std::nullopt);
  });
}

std::string file_uri(const std::string& path) {
  ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  CharPtr uri(g_file_get_uri(file.get()));
  return uri.get();
}

// The callback's empty string means success and turns into an absent error. Opening yields no
// paths, so that list is empty in either case.
void open_with_default(GtkWindow* parent, const std::string& uri, const Pending& pending) {
  compat::open_uri(parent, uri, [pending](std::string error) {
    pending.answer({}, error.empty() ? std::nullopt : std::optional<std::string>(std::move(error)));
  });
}

// State of one reveal, passed from callback to callback with a single owner at a time. The parent
// is a counted reference, since the window could otherwise be freed while the bus calls are under
// way.
struct RevealTask {
  Pending pending;
  std::string path;
  ObjectPtr<GtkWindow> parent;
};

void open_parent_folder(std::unique_ptr<RevealTask> task) {
  ObjectPtr<GFile> file(g_file_new_for_path(task->path.c_str()));
  ObjectPtr<GFile> folder(g_file_get_parent(file.get()));
  // The file system root has no parent, so "/" is opened itself; "/home/u/a.txt" opens "/home/u".
  CharPtr uri(g_file_get_uri(folder ? folder.get() : file.get()));
  open_with_default(task->parent.get(), uri.get(), task->pending);
}

// Second step of a reveal. Any reply counts as success and its content is ignored; an error, for
// example when no file manager answers on the bus, leads to the folder fallback, which then gives
// the answer.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto task = GBox<RevealTask>::take(data);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr error(raw);
  if (reply) {
    g_variant_unref(reply);
    return task->pending.answer({}, std::nullopt);
  }
  // GIO sets the error whenever it returns no reply, so there is a message to read here.
  log::debug(kLog, [&] { return std::string("linux: the file manager did not show the file: ") + error->message; });
  open_parent_folder(std::move(task));
}

// First step of a reveal, run once the session bus is connected or has failed. Without a bus the
// reason is discarded and the folder is opened directly.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto task = GBox<RevealTask>::take(data);
  ObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus) return open_parent_folder(std::move(task));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // The URI is built before the task is moved into its new box below; afterwards the path here
  // would be empty.
  g_variant_builder_add(&uris, "s", file_uri(task->path).c_str());
  // g_variant_new consumes the builder, so it needs no clearing, and the call takes over the
  // floating tuple. The pending call keeps its own reference to the connection, which lets the
  // local one go at the end of this function.
  g_dbus_connection_call(bus.get(), kFileManagerBus, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                         "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_show_items, GBox<RevealTask>::make(std::move(*task)));
}

// The file manager shows the file selected in its folder; without one the
// folder itself is opened.
void reveal_path(Surface& surface, const Pending& pending, const std::string& path) {
  GtkWindow* parent = parent_window(surface);
  // The extra reference on the window belongs to the task and is released with it.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus,
            GBox<RevealTask>::make(
                RevealTask{pending, path, ObjectPtr<GtkWindow>(parent ? GTK_WINDOW(g_object_ref(parent)) : nullptr)}));
}

void move_to_trash(const Pending& pending, const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  g_file_trash_async(file, G_PRIORITY_DEFAULT, nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer data) {
                       auto pending = GBox<Pending>::take(data);
                       GError* raw = nullptr;
                       // The return value is not needed: on success the error stays null and the
                       // answer carries none.
                       g_file_trash_finish(G_FILE(source), result, &raw);
                       ErrorPtr error(raw);
                       pending->answer({}, error ? std::optional<std::string>(error->message) : std::nullopt);
                     },
                     GBox<Pending>::make(pending));
  // The running operation holds its own reference to the file, so this one can be dropped at once.
  g_object_unref(file);
}

// Decoding, scaling and encoding of picked images through gdk-pixbuf, which
// may run off the GTK thread.
class PixbufCodec : public PickCodec {
 public:
  // Feeds the whole picture in one write. A failed write already closes the loader, so the close
  // is skipped then; after a good write, close is what reports data that ends too early.
  std::optional<PickPixels> decode(std::string_view bytes) override {
    ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      return std::nullopt;
    }
    // Owned by the loader, so it must not be released here and is valid only while the loader
    // lives.
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!loaded) return std::nullopt;
    // The picture the way it is meant to be seen.
    ObjectPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(loaded));
    // Gives four channels even for a picture without transparency, which to_pixels relies on.
    // FALSE means that no colour is turned transparent.
    ObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(upright.get(), FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    return to_pixels(rgba.get());
  }

  PickPixels scale(const PickPixels& pixels, uint32_t width, uint32_t height) override {
    ObjectPtr<GdkPixbuf> source(from_pixels(pixels));
    ObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), static_cast<int>(width),
                                                        static_cast<int>(height), GDK_INTERP_HYPER));
    // If scaling fails, the input comes back at its old size, so take the dimensions from the
    // result and not from the request.
    return scaled ? to_pixels(scaled.get()) : pixels;
  }

  std::optional<std::string> encode(const PickPixels& pixels, std::string_view mime_type, float quality) override {
    ObjectPtr<GdkPixbuf> image(from_pixels(pixels));
    gchar* buffer = nullptr;
    gsize size = 0;
    gboolean saved;
    if (mime_type == "image/jpeg") {
      // JPEG has no alpha channel.
      ObjectPtr<GdkPixbuf> opaque(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(pixels.width),
                                                 static_cast<int>(pixels.height)));
      if (!opaque) return std::nullopt;
      gdk_pixbuf_copy_area(image.get(), 0, 0, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                           opaque.get(), 0, 0);
      // The saver wants quality as text from 1 to 100. A quality of 0.9 becomes "90", 0 is raised
      // to "1" and 1.5 is cut to "100".
      std::string q = std::to_string(std::clamp(static_cast<int>(quality * 100 + 0.5f), 1, 100));
      saved = gdk_pixbuf_save_to_buffer(opaque.get(), &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr);
    } else {
      // Every MIME type other than image/jpeg ends up here as PNG, and quality has no effect.
      saved = gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr);
    }
    if (!saved) return std::nullopt;
    // The length is passed explicitly because image data contains zero bytes. The buffer comes
    // from GLib and is therefore released with g_free.
    std::string out(buffer, size);
    g_free(buffer);
    return out;
  }

 private:
  // Expects 8-bit RGBA, as both callers provide; with three channels the row copy would read past
  // the pixels.
  static PickPixels to_pixels(GdkPixbuf* pixbuf) {
    PickPixels p;
    p.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    p.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    // Widening to size_t first keeps the product from wrapping: 40000 x 40000 x 4 does not fit in
    // 32 bits.
    p.rgba.resize(size_t{p.width} * p.height * 4);
    for (uint32_t y = 0; y < p.height; ++y) {
      // Rows are copied singly because a pixbuf may pad them, while the target is packed: at width
      // 3 each row takes 12 bytes, whatever the stride.
      std::copy_n(data + size_t(y) * stride, size_t{p.width} * 4, p.rgba.data() + size_t{y} * p.width * 4);
    }
    return p;
  }
  // The caller owns the returned pixbuf. g_bytes_new copies the pixels, so the result does not
  // depend on p afterwards, and the stride of width * 4 matches the packed rows of to_pixels.
  static GdkPixbuf* from_pixels(const PickPixels& p) {
    GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(p.width),
                                                  static_cast<int>(p.height), static_cast<int>(p.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
  }
};

}  // namespace

void run_file_request(Surface& surface, uint32_t id, const FileRequest& request) {
  const Pending pending{surface.weak_from_this(), id};
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, file_request::OpenDialog>) {
          // Filters match file names, so they are left out when folders are chosen.
          const bool folders = r.kind == OpenKind::Folders;
          run_dialog(surface, pending,
                     compat::FileDialogOptions{
                         .kind = folders ? compat::FileChoice::Folder : compat::FileChoice::Open,
                         .multiple = r.multiple,
                         .title = r.title,
                         .accept_label = r.button_label,
                         .filters = folders ? std::vector<compat::FileDialogFilter>{} : dialog_filters(r.filters),
                         .initial_folder = r.directory,
                     });
        } else if constexpr (std::is_same_v<R, file_request::SaveDialog>) {
          run_dialog(surface, pending,
                     compat::FileDialogOptions{.kind = compat::FileChoice::Save,
                                               .title = r.title,
                                               .accept_label = r.button_label,
                                               .filters = dialog_filters(r.filters),
                                               .initial_folder = r.directory,
                                               .initial_name = r.file_name});
        } else if constexpr (std::is_same_v<R, file_request::OpenPath>) {
          open_with_default(parent_window(surface), file_uri(r.path), pending);
        } else if constexpr (std::is_same_v<R, file_request::RevealPath>) {
          reveal_path(surface, pending, r.path);
        } else {
          // This branch takes whichever type is left, so a new request type with a path needs its
          // own branch above or its file would be trashed.
          move_to_trash(pending, r.path);
        }
      },
      request);
}

void handle_file_request(Surface& surface, uint32_t id, const vyx::Value& request) {
  auto typed = file_request_from_value(request);
  if (!typed) {
    log::debug(kLog, [&] { return "linux: a file request cannot be read: " + typed.error(); });
    // An unreadable request is still answered under its id, so the asker learns of the failure
    // instead of waiting.
    return Pending{surface.weak_from_this(), id}.answer({}, "linux: the file request cannot be read: " + typed.error());
  }
  run_file_request(surface, id, *typed);
}

std::vector<std::string> pick_suffixes(PickFormat format) {
  std::vector<std::string> out = {"jpg", "jpeg", "jpe", "png", "gif", "webp"};
  if (format == PickFormat::Current) out.insert(out.end(), {"heic", "heif", "avif", "tif", "tiff", "bmp"});
  return out;
}

void start_image_pick(Surface& surface, uint32_t id, const vyx::Value& value) {
  std::optional<EngineSender> sender;
  engine_sender(surface, sender);
  // Without a running engine nobody could receive the images, so no dialog opens.
  if (!sender || sender->is_closed()) return;
  // An unreadable request still opens the dialog with the defaults.
  auto read = pick_request_from_value(value);
  if (!read) log::debug(kLog, [&] { return "linux: a pick request cannot be read: " + read.error(); });
  PickRequest request = read.value_or(PickRequest{});
  // A limit of 0 or 1 gives a dialog for a single file; 2 and more allow several.
  compat::FileDialogOptions options{.kind = compat::FileChoice::Open,
                                    .multiple = request.limit >= 2,
                                    .filters = {{std::nullopt, pick_suffixes(request.format)}}};
  // The callback captures the sender and not the surface, so it does not depend on the surface
  // still being there. A failed dialog is passed on as an empty list, which still lets
  // run_image_pick deal with the request.
  compat::run_file_dialog(parent_window(surface), options,
                          [id, request, sender = std::move(*sender)](compat::FileDialogResult result) {
                            run_image_pick(id, result.value_or(std::vector<std::string>{}), request,
                                           std::make_shared<PixbufCodec>(), sender);
                          });
}

}  // namespace vyx::host
