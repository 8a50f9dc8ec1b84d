// File requests and image picks on the test display. Without a portal the
// file dialogs are GTK windows of this process, answered here directly; the
// trash lives in a temporary home and the file manager is a stand-in on a
// private session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/system/file_requests.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "common/glib/glib_ptr.hpp"
#include "tests/support/batch_surface.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/process_temp_dir.hpp"
#include "vyx/engine/mailbox.hpp"
#include "vyx/image/image_pick.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::ObjectPtr;
using testing::run_until;

// A home of our own, set before GLib reads it, so the trash is ours too.
const std::filesystem::path kHome = [] {
  // The path is made once for the whole process, so the tests here share one folder and have to
  // use different file names.
  std::filesystem::path home = corvanta::testing::make_process_temp_dir("file-requests").value();
  // GLib keeps the home and data directories it first looks up, so a change made later, for
  // example in SetUp, could come too late. The 1 overwrites values inherited from the environment.
  setenv("HOME", home.c_str(), 1);
  // GIO puts trashed files of the home file system in the Trash folder under this directory, which
  // is why the trash test looks in share/Trash/files.
  setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  return home;
}();

// Each test sends a request with an id through run_host_command, answers the dialog if one opens,
// and then waits until the result comes back through mailbox_ as a view event carrying the same
// id.
class FileRequests : public testing::BatchSurface {
 protected:
  void SetUp() override {
    // The base goes first because the next line already dereferences surface_. From then on, what
    // the surface sends to the engine lands in mailbox_, where await_event reads it.
    BatchSurface::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
  }

  // The next view event of `kind`, waiting for it.
  std::optional<Value> await_event(ViewEventKind kind) {
    // Stays empty if the wait runs out. The failure is recorded but the function still returns, so
    // callers either assert on the result or compare it with a Value, which an empty optional
    // never equals.
    std::optional<Value> found;
    EXPECT_TRUE(run_until([&] {
      // Taking the messages empties the mailbox, so events of other kinds, and further ones of
      // this kind in the same batch, are gone afterwards. Wait for one answer before sending the
      // next request.
      for (auto& item : mailbox_->take_all()) {
        auto* m = std::get_if<EngineMessage>(&item);
        auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
        if (e && e->kind == static_cast<uint32_t>(kind) && !found) {
          // Answers are expected on node 1 whatever was asked; the request is told apart by the id
          // inside the value.
          EXPECT_EQ(e->node, 1u);
          found = e->value;
        }
      }
      return found.has_value();
    }));
    return found;
  }
  std::optional<Value> await_answer() { return await_event(ViewEventKind::FileRequest); }

  // The dialog window that a request opened.
  GtkWidget* await_dialog() {
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(run_until([&] {
      GListModel* toplevels = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // The list model hands out a new reference for each item, which ObjectPtr releases at the
        // end of the pass. The pointer returned to the test is therefore borrowed and holds only
        // while GTK keeps the window.
        ObjectPtr<GtkWidget> w(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        // The visibility check passes over a chooser that is already hidden but still listed,
        // which matters in tests that open two dialogs in a row. With several matches the last one
        // wins.
        if (GTK_IS_FILE_CHOOSER(w.get()) && gtk_widget_get_visible(w.get())) dialog = w.get();
      }
      return dialog != nullptr;
    }));
    return dialog;
  }
  // Selects the file once the dialog has loaded its folder.
  void choose(GtkFileChooser* chooser, GFile* file) {
    // GtkFileChooser and GtkDialog are deprecated in newer GTK 4 releases, so the calls are
    // bracketed to keep the build free of warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    ASSERT_TRUE(gtk_file_chooser_set_file(chooser, file, nullptr));
    // The selection may take effect only after the main loop has run, so the chooser is polled
    // until it reports the file. g_file_equal compares locations, as the chooser may return a
    // different GFile object for the same path.
    EXPECT_TRUE(run_until([&] {
      ObjectPtr<GFile> chosen(gtk_file_chooser_get_file(chooser));
      return chosen && g_file_equal(chosen.get(), file);
    }));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // Emits the dialog's response signal, just as a click on the matching button would.
  void respond(GtkWidget* dialog, int response) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // The typed request is turned into a Value first, so the test goes through the host's decoding
  // of requests as well.
  void request(uint32_t id, FileRequest r) {
    run_host_command(*surface_, cmd::FileRequest{.id = id, .request = file_request_value(r)});
  }
  std::string write_file(const std::string& name, const std::string& bytes = "x") {
    std::filesystem::path path = kHome / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test hands its path to a dialog or the trash.
    std::ofstream(path) << bytes;
    return path.string();
  }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
};

// Builds the expected event value. Empty paths without an error stand both for a cancelled dialog
// and for a finished request that has no path to report.
Value answer(uint32_t id, std::vector<std::string> paths, std::optional<std::string> error = std::nullopt) {
  return file_request_result_value(FileRequestResult{std::move(paths), std::move(error), id});
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TEST_F(FileRequests, OpenDialogUsesFiltersAndAnswersTheChosenFile) {
  std::string a = write_file("a.txt");
  request(3, file_request::OpenDialog{.kind = OpenKind::FilesAndFolders,
                                      .filters = {{"Text", {"txt"}}, {"All", {"txt", "md"}}},
                                      .title = "Choose",
                                      .directory = kHome.string()});
  GtkWidget* dialog = await_dialog();
  ASSERT_TRUE(dialog);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  // A GTK chooser selects either files or folders, so a request for both is expected to open as a
  // file dialog.
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  std::string folder;
  // The folder is loaded asynchronously. The variable lives outside the lambda so that a timeout
  // prints the last folder seen.
  EXPECT_TRUE(run_until([&] {
    ObjectPtr<GFile> current(gtk_file_chooser_get_current_folder(chooser));
    // The chooser may have no folder yet, and g_file_get_path must not be called with null.
    corvanta::glib::CharPtr path(current ? g_file_get_path(current.get()) : nullptr);
    folder = path ? path.get() : "";
    return folder == kHome.string();
  }, std::chrono::seconds(3))) << folder;
  ObjectPtr<GListModel> filters(gtk_file_chooser_get_filters(chooser));
  EXPECT_EQ(g_list_model_get_n_items(filters.get()), 2u);
  // Nobody has picked a filter at this point, so this checks that the first of the two is
  // preselected.
  ASSERT_TRUE(gtk_file_chooser_get_filter(chooser));
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "Text");
  ObjectPtr<GFile> file(g_file_new_for_path(a.c_str()));
  choose(chooser, file.get());
  respond(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(await_answer(), answer(3, {a}));

  // Several files at once.
  request(4, file_request::OpenDialog{.multiple = true});
  dialog = await_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  respond(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(await_answer(), answer(4, {}));
}

TEST_F(FileRequests, FolderDialogIgnoresFilters) {
  request(5, file_request::OpenDialog{.kind = OpenKind::Folders, .filters = {{"Text", {"txt"}}}});
  GtkWidget* dialog = await_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  ObjectPtr<GListModel> filters(gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(dialog)));
  // The request did carry one filter; it must not reach a chooser that can select only folders.
  EXPECT_EQ(g_list_model_get_n_items(filters.get()), 0u);
  respond(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(await_answer(), answer(5, {}));
}

TEST_F(FileRequests, SaveDialogStartsWithTheNameAndClosingIsNoChoice) {
  request(5, file_request::SaveDialog{.file_name = "report.txt", .button_label = "Keep"});
  GtkWidget* dialog = await_dialog();
  ASSERT_TRUE(dialog);
  // The name is a newly allocated string, hence the CharPtr that frees it.
  corvanta::glib::CharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
  EXPECT_STREQ(name.get(), "report.txt");
  respond(dialog, GTK_RESPONSE_DELETE_EVENT);  // what Escape or closing the window answers
  EXPECT_EQ(await_answer(), answer(5, {}));
}

G_GNUC_END_IGNORE_DEPRECATIONS

TEST_F(FileRequests, TrashMovesTheFileAndReportsGioErrors) {
  std::string doomed = write_file("doomed.txt");
  request(6, file_request::MoveToTrash{doomed});
  EXPECT_EQ(await_answer(), answer(6, {}));
  EXPECT_FALSE(std::filesystem::exists(doomed));
  EXPECT_TRUE(std::filesystem::exists(kHome / "share/Trash/files/doomed.txt"));

  request(7, file_request::MoveToTrash{(kHome / "missing.txt").string()});
  std::optional<Value> failed = await_answer();
  // Stops the test on a timeout, before the lines below dereference the optional.
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed->field("paths"), Value(ValueList{}));
  const Value* error = failed->field("error");
  ASSERT_TRUE(error && error->as_text());
  // Only the file name is looked for, because the rest of GIO's message depends on its wording and
  // the locale.
  EXPECT_NE(error->as_text()->find("missing.txt"), std::string::npos) << *error->as_text();
}

TEST_F(FileRequests, UnreadableRequestIsAnsweredWithTheReason) {
  // The value is built by hand, since a typed FileRequest cannot express an unknown type. The
  // answer must still carry id 8, or the caller would wait for ever.
  run_host_command(*surface_, cmd::FileRequest{.id = 8, .request = Value(ValueObject{{"type", Value("burn")}})});
  EXPECT_EQ(await_answer(),
            answer(8, {}, "linux: the file request cannot be read: unknown file request type \"burn\""));
}

TEST_F(FileRequests, RevealAsksTheFileManagerForTheFileUri) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess manager = corvanta::testing::start_dbusmock_template("file_manager.py");
  ASSERT_TRUE(bus.wait_for_name(kFileManagerBus));
  std::string path = write_file("shown file.txt");
  request(9, file_request::RevealPath{path});
  EXPECT_EQ(await_answer(), answer(9, {}));
  corvanta::testing::BusConnection control(bus.address());
  auto shown = control.call(kFileManagerBus, "/org/freedesktop/FileManager1", "com.corvanta.Test.FileManagerControl",
                            "Shown", nullptr, "(as)");
  ASSERT_TRUE(shown);
  const gchar** uris = nullptr;
  // This format allocates only the array; the strings stay inside the variant. So the array alone
  // is freed below, and shown has to outlive every use of uris.
  g_variant_get(shown.get(), "(^a&s)", &uris);
  ASSERT_TRUE(uris && uris[0]);
  // The space in "shown file.txt" must arrive as %20, since the file manager expects a URI and not
  // a path.
  EXPECT_STREQ(uris[0], ("file://" + kHome.string() + "/shown%20file.txt").c_str());
  // The array ends with a null, so a null second entry means that exactly one URI was passed.
  EXPECT_EQ(uris[1], nullptr);
  g_free(uris);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TEST_F(FileRequests, PickPreparesTheChosenImage) {
  // The image is 40 by 20 without alpha, twice as wide as high, so the scaled size below shows
  // whether the proportions are kept.
  ObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 20));
  gdk_pixbuf_fill(image.get(), 0x336699ff);
  std::string path = (kHome / "photo.png").string();
  ASSERT_TRUE(gdk_pixbuf_save(image.get(), path.c_str(), "png", nullptr, nullptr));

  // A limit below 2 opens a single-file dialog of the compatible suffixes.
  run_host_command(*surface_, cmd::PickImages{.id = 2, .request = pick_request_value(PickRequest{
                                                              .max_dimension = 10, .limit = 1})});
  GtkWidget* dialog = await_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  choose(GTK_FILE_CHOOSER(dialog), file.get());
  respond(dialog, GTK_RESPONSE_ACCEPT);
  std::optional<Value> pick = await_event(ViewEventKind::Pick);
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick->field("id"), Value(2.0));
  const ValueList* images = pick->field("images")->as_list();
  ASSERT_TRUE(images && images->size() == 1);
  // The longer side, 40, is brought down to the limit of 10, a factor of 4, and the height follows
  // from 20 to 5.
  EXPECT_EQ(*images->front().field("width"), Value(10.0));
  EXPECT_EQ(*images->front().field("height"), Value(5.0));
  // A PNG went in, so this also shows that the picked image was encoded anew.
  EXPECT_EQ(*images->front().field("mimeType"), Value("image/jpeg"));

  // Two or more: a multiple-file dialog; cancelling it answers an empty pick.
  run_host_command(*surface_, cmd::PickImages{.id = 3, .request = pick_request_value(PickRequest{.limit = 2})});
  dialog = await_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  respond(dialog, GTK_RESPONSE_CANCEL);
  pick = await_event(ViewEventKind::Pick);
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick, pick_result_value(3, {}));
}

G_GNUC_END_IGNORE_DEPRECATIONS

TEST(PickSuffixes, CurrentFormatsWidenTheList) {
  EXPECT_EQ(pick_suffixes(PickFormat::Compatible), (std::vector<std::string>{"jpg", "jpeg", "jpe", "png", "gif", "webp"}));
  // Twice the six compatible suffixes. Adding a format to the wider list means changing this
  // count, and the last entry below if it goes at the end.
  EXPECT_EQ(pick_suffixes(PickFormat::Current).size(), 12u);
  EXPECT_EQ(pick_suffixes(PickFormat::Current).back(), "bmp");
}

}  // namespace
}  // namespace vyx::host
