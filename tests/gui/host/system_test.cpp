// Host commands on the test display: clipboard writes and reads answered at
// node 1, URL opening, and the window close deferred to the next idle.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "host/gtk/gtk_compat.hpp"
#include "host/window/menu_style.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/system/system_display.hpp"
#include "common/glib/glib_ptr.hpp"
#include "tests/support/batch_surface.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/theme_tokens.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

// Runs host commands against a test surface and checks what comes back. The fixture gives the
// surface a sender backed by its own mailbox, tests act through command(), and answers() drains
// the mailbox into a list that grows over the whole test, so the nth answer keeps its index.
// await_answer() runs the main loop until enough answers are in. Tests also touch state shared by
// the whole process: the display's clipboard, the menu style provider in the display state, and
// the data directory that the global environment sets up.
struct Answer {
  uint32_t node;
  uint32_t kind;
  Value value;
};

class HostCommands : public testing::BatchSurface {
 protected:
  void SetUp() override {
    // The base goes first because the next line already needs its surface_.
    BatchSurface::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
  }

  // Adds newly arrived view events to answers_ and returns the whole list. Later calls may grow
  // the vector, so a reference to an element holds only until the next drain that adds one.
  std::vector<Answer>& answers() {
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      if (!m) continue;
      if (auto* e = m->get<msg::ViewEvent>()) {
        // Insets events answer no command here; counting them would shift the indices the tests
        // rely on.
        if (e->kind == static_cast<uint32_t>(ViewEventKind::Insets)) continue;
        answers_.push_back({e->node, e->kind, e->value});
      }
    }
    return answers_;
  }
  // Waits for the nth answer (counting from 1).
  const Answer& await_answer(size_t n) {
    // EXPECT lets the test go on when the answer does not come, so the return below checks the
    // size again before it indexes.
    EXPECT_TRUE(run_until([&] { return answers().size() >= n; }));
    // Static because it is returned by reference. Its node 0 matches no node that the tests
    // expect.
    static const Answer none{0, 0, {}};
    return answers().size() >= n ? answers()[n - 1] : none;
  }

  void command(HostCommand c) { run_host_command(*surface_, c); }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<Answer> answers_;
};

Value object(ValueObject fields) { return Value(std::move(fields)); }

TEST_F(HostCommands, SetThenReadClipboardText) {
  command(cmd::SetClipboard{.text = "x"});
  command(cmd::ReadClipboard{.id = 3});
  const Answer& a = await_answer(1);
  EXPECT_EQ(a.node, 1u);
  EXPECT_EQ(a.kind, static_cast<uint32_t>(ViewEventKind::Clipboard));
  EXPECT_EQ(a.value, object({{"id", 3.0}, {"has", true}, {"text", "x"}}));

  // has_only never carries the text, and answers at once.
  command(cmd::ReadClipboard{.id = 4, .has_only = true});
  // The loop has not run since the command, so a size of 2 proves the answer was sent within the
  // call. The list still holds the first answer, hence index 1 below.
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[1].value, object({{"id", 4.0}, {"has", true}}));
}

TEST_F(HostCommands, ReadsOfWhatIsNotOfferedAnswerAtOnce) {
  command(cmd::SetClipboard{.text = "only text"});
  command(cmd::ReadClipboardImage{.id = 5});
  command(cmd::ReadClipboardFiles{.id = 6});
  // No loop run here either: with only text on the clipboard, both reads must answer inside their
  // command.
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[0].value, object({{"id", 5.0}, {"has", false}}));
  // A files answer keeps an empty "files" text when there is nothing, while the image answer above
  // has no further field.
  EXPECT_EQ(answers()[1].value, object({{"id", 6.0}, {"has", false}, {"files", ""}}));
}

TEST_F(HostCommands, ClipboardImageRoundTrip) {
  // A 1×1 PNG as the framework writes it.
  command(cmd::SetClipboardImage{
      .image = Value("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")});
  command(cmd::ReadClipboardImage{.id = 7});
  const Answer& a = await_answer(1);
  EXPECT_EQ(*a.value.field("has")->as_bool(), true);
  ASSERT_TRUE(a.value.field("uri"));
  // rfind from position 0 is a prefix test. The payload is not compared, only the type, the
  // encoding and the size.
  EXPECT_EQ(a.value.field("uri")->as_text()->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(*a.value.field("width")->as_number(), 1);
  EXPECT_EQ(*a.value.field("height")->as_number(), 1);
}

TEST_F(HostCommands, MalformedImageLeavesClipboardAlone) {
  command(cmd::SetClipboard{.text = "kept"});
  testing::LogCapture log;
  // The first URI lacks the ";base64" marker. The second has it, so it gets past that check and
  // fails with a different message.
  command(cmd::SetClipboardImage{.image = Value("data:image/png,iVBORw0KGgo=")});
  command(cmd::SetClipboardImage{.image = Value("data:image/png;base64,aGVsbG8=")});
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) warnings.push_back(line.message);
  EXPECT_EQ(warnings.size(), 2u);
  // Guards the indexing, as a wrong count above does not end the test and the clipboard read below
  // should still run.
  if (warnings.size() == 2) {
    EXPECT_EQ(warnings[0], "Clipboard.writeImage: not a base64 data: URI");
    EXPECT_EQ(warnings[1].rfind("Clipboard.writeImage: ", 0), 0u);
  }
  command(cmd::ReadClipboard{.id = 1});
  EXPECT_EQ(await_answer(1).value, object({{"id", 1.0}, {"has", true}, {"text", "kept"}}));
}

TEST_F(HostCommands, FileListReadJoinsUris) {
  // The space in the first path must come back as %20, and the two URIs are joined by a newline.
  GFile* files[] = {g_file_new_for_path("/tmp/a b.txt"), g_file_new_for_path("/tmp/c.txt")};
  GdkFileList* list = gdk_file_list_new_from_array(files, 2);
  GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  gdk_clipboard_set_content(gdk_display_get_clipboard(gdk_display_get_default()), provider);
  command(cmd::ReadClipboardFiles{.id = 2});
  EXPECT_EQ(await_answer(1).value,
            object({{"id", 2.0}, {"has", true}, {"files", "file:///tmp/a%20b.txt\nfile:///tmp/c.txt"}}));
  // The clipboard holds its own reference to the provider, so the test gives back only what it
  // created.
  g_object_unref(provider);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  for (GFile* f : files) g_object_unref(f);
}

TEST_F(HostCommands, PasteCarriesTextAndHtml) {
  // The HTML part is UTF-16 with a byte order mark, so the answer below must hold it converted to
  // "<b>". Its length is given as 8 because the data contains zero bytes: two for the mark and two
  // for each of three characters.
  GdkContentProvider* parts[] = {
      gdk_content_provider_new_typed(G_TYPE_STRING, "plain"),
      gdk_content_provider_new_for_bytes("text/html", g_bytes_new_static("\xff\xfe<\0b\0>\0", 8))};
  // The union takes ownership of the parts, so only the union itself is released at the end.
  GdkContentProvider* provider = gdk_content_provider_new_union(parts, 2);
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  gdk_clipboard_set_content(clipboard, provider);
  emit_paste_event(clipboard, *surface_, 12);
  const Answer& a = await_answer(1);
  EXPECT_EQ(a.node, 12u);
  EXPECT_EQ(a.kind, static_cast<uint32_t>(ViewEventKind::Paste));
  // Images and files are present as empty lists, not left out.
  EXPECT_EQ(a.value, object({{"text", "plain"}, {"html", "<b>"}, {"images", ValueList{}}, {"files", ValueList{}}}));
  g_object_unref(provider);
}

TEST_F(HostCommands, PastedImageOnlyWithoutFiles) {
  // Static storage is required, since g_bytes_new_static keeps the pointer without copying. One
  // RGBA pixel gives a row of 4 bytes, the stride passed below.
  static const guchar kPixel[] = {255, 0, 0, 255};
  GBytes* pixel = g_bytes_new_static(kPixel, 4);
  corvanta::glib::ObjectPtr<GdkTexture> texture(gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, pixel, 4));
  g_bytes_unref(pixel);
  GFile* file = g_file_new_for_path("/tmp/p.png");
  GdkFileList* list = gdk_file_list_new_from_array(&file, 1);
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  // Both rounds use one fixture and the answers add up, so the second round waits for answer 2.
  for (bool with_files : {false, true}) {
    std::vector<GdkContentProvider*> parts = {gdk_content_provider_new_typed(GDK_TYPE_TEXTURE, texture.get())};
    if (with_files) parts.push_back(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list));
    corvanta::glib::ObjectPtr<GdkContentProvider> provider(gdk_content_provider_new_union(parts.data(), parts.size()));
    gdk_clipboard_set_content(clipboard, provider.get());
    emit_paste_event(clipboard, *surface_, 12);
    const Value& paste = await_answer(with_files ? 2 : 1).value;
    // Stops before the pointers below are dereferenced if the placeholder answer came back.
    ASSERT_TRUE(paste.field("images") && paste.field("files")) << "no paste answer";
    const ValueList* images = paste.field("images")->as_list();
    const ValueList* files = paste.field("files")->as_list();
    if (with_files) {
      EXPECT_TRUE(images->empty()) << "files win over the image";
      EXPECT_EQ(*files, ValueList{Value("file:///tmp/p.png")});
    } else {
      ASSERT_EQ(images->size(), 1u);
      EXPECT_EQ(*(*images)[0].field("mimeType")->as_text(), "image/png");
      EXPECT_EQ(*(*images)[0].field("width")->as_number(), 1);
      EXPECT_TRUE(files->empty());
    }
  }
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  g_object_unref(file);
}

// What GTK makes of a style sheet, so two sheets compare by their rules.
std::string parsed_css(const std::string& css) {
  corvanta::glib::ObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  compat::load_css(provider.get(), css);
  corvanta::glib::CharPtr text(gtk_css_provider_to_string(provider.get()));
  return text.get();
}

TEST_F(HostCommands, TokensRestyleTheMenusAndOtherShapesAreIgnored) {
  corvanta::glib::ObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  // Puts a private provider into the shared display state and keeps the installed one for the end.
  // The extra reference lets the state and this test each own the provider.
  auto installed = std::exchange(display_state().borrow_mut()->menu_style_provider,
                                 corvanta::glib::ObjectPtr<GtkCssProvider>(GTK_CSS_PROVIDER(g_object_ref(provider.get()))));
  auto sheet = [&] {
    corvanta::glib::CharPtr text(gtk_css_provider_to_string(provider.get()));
    return std::string(text.get());
  };
  Tokens tokens;
  tokens.colors["accent"] = ThemedColor(Color{0xff0000ff}, Color{0x0000ffff});
  tokens.numbers["radius"] = 4;
  command(cmd::Tokens{.tokens = tokens_value(tokens)});
  // The expected sheet is built from the colours alone, so the radius token must leave the menus
  // as they are.
  EXPECT_EQ(sheet(), parsed_css(menu_css(ThemeTokens{tokens.colors})));
  // Shows that the accent changed something; without this, a command that did nothing could pass
  // if both sheets were equal.
  EXPECT_NE(sheet(), parsed_css(menu_css(ThemeTokens{})));

  // Here "colors" is a text instead of an object, so the whole command must leave the sheet
  // untouched.
  command(cmd::Tokens{.tokens = object({{"colors", Value("red")}})});
  EXPECT_EQ(sheet(), parsed_css(menu_css(ThemeTokens{tokens.colors}))) << "the last good sheet stays";
  display_state().borrow_mut()->menu_style_provider = std::move(installed);
}

TEST_F(HostCommands, UnknownUrlSchemeIsNotOpened) {
  command(cmd::OpenUrl{.id = 9, .url = "no-such-scheme-here://x"});
  EXPECT_EQ(await_answer(1).value, object({{"id", 9.0}, {"opened", false}}));
}

// A scheme whose handler is a desktop entry of a private data directory.
// GLib reads the data directory once per process, at its first use: the
// directory is made and named before any test of this program runs, so the
// handler is found whichever test came first.
class HandlerDataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    corvanta::glib::CharPtr dir(g_dir_make_tmp("handler-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    data_home_ = dir.get();
    const std::string apps = data_home_ + "/applications";
    ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents((apps + "/test-handler.desktop").c_str(),
                                    "[Desktop Entry]\nType=Application\nName=Test handler\nExec=true %u\n"
                                    "MimeType=x-scheme-handler/corvanta-test-handled;\n",
                                    -1, nullptr));
    // GLib finds a directory's handlers through its cache, not the entries.
    ASSERT_TRUE(g_file_set_contents((apps + "/mimeinfo.cache").c_str(),
                                    "[MIME Cache]\nx-scheme-handler/corvanta-test-handled=test-handler.desktop;\n", -1,
                                    nullptr));
    g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
  }
  void TearDown() override {
    // Files come before their directory, and that before its parent, because g_remove deletes a
    // directory only when it is empty.
    for (const std::string& path : {data_home_ + "/applications/test-handler.desktop",
                                    data_home_ + "/applications/mimeinfo.cache", data_home_ + "/applications",
                                    data_home_}) {
      g_remove(path.c_str());
    }
  }

 private:
  std::string data_home_;
};

// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership, so nothing deletes it here.
[[maybe_unused]] ::testing::Environment* const handler_data_home =
    ::testing::AddGlobalTestEnvironment(new HandlerDataHome);

using HostCommandsWithHandler = HostCommands;

TEST_F(HostCommandsWithHandler, HandledSchemeIsOpened) {
  // The scheme matches the entry written by HandlerDataHome, whose Exec line runs "true", a
  // program that exits at once.
  command(cmd::OpenUrl{.id = 4, .url = "corvanta-test-handled:page"});
  EXPECT_EQ(await_answer(1).value, object({{"id", 4.0}, {"opened", true}}));
}

TEST_F(HostCommands, ExitAppClosesAfterTheCurrentBatch) {
  int closes = 0;
  // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
  // Returning TRUE stops GTK from destroying the window.
  g_signal_connect(window_->window(), "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     ++*static_cast<int*>(data);
                     return TRUE;  // the fixture owns the window
                   }),
                   &closes);
  command(cmd::ExitApp{});
  // Still 0 right after the command; the close comes only once the loop runs.
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(run_until([&] { return closes == 1; }));
  // The handler points at a local variable, so it must go before the function returns.
  g_signal_handlers_disconnect_by_data(window_->window(), &closes);
}

TEST_F(HostCommands, UnsupportedCommandsNeverAnswerAndAreLoggedWithTheirFields) {
  g_log_set_debug_enabled(TRUE);
  testing::LogCapture log;
  command(cmd::PickScreenColor{.id = 1});
  command(cmd::HostCallFileDrop{.id = 2, .name = "x", .args = Value(ValueList{1.5, "a\"b"})});
  command(cmd::StatusBar{});
  // One turn that does not block gives a late answer the chance to show up before the check for
  // none.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(answers().empty());
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    // Other log domains are dropped so that the list can be compared exactly. StatusBar has no
    // line in it: that command is neither answered nor logged here.
    if (line.domain == "vyx_platform_linux::system") lines.push_back(line.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "linux: command PickScreenColor { id: 1 } is not supported",
                       "linux: command HostCall { id: 2, name: \"x\", args: [1.5, \"a\\\"b\"] } is not supported"}));
  g_log_set_debug_enabled(FALSE);
}

}  // namespace
}  // namespace vyx::host
