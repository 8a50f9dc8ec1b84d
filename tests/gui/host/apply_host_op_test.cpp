// The operation applier on the test display: every operation kind and
// command tag, applied to a registered and to an unregistered id, reaches its
// hook once with its payload or has its own effect.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "host/apply_host_op.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/call_log_hooks.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

// Gives the address as a decimal number, so that the call log, which holds strings, can show that
// a hook got the very object the operation carried and not an equal copy.
std::string ptr(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// Writes each hook call as one line of the inherited call log. note() puts the view's id after the
// label, while add() takes the whole line as it is, for hooks that get no view. Expected lines
// with no override here, such as "selection #", come from the base class.
class ApplierHooks : public testing::CallLogHooks {
 public:
  void apply_shader_uniforms(VyxView* v, const std::vector<UniformUpdate>& u) override {
    note("uniforms", v, std::to_string(u.size()));
  }
  void set_view_text(VyxView* v, const std::shared_ptr<const TextContent>& c,
                     const std::shared_ptr<const PositionedText>& l, const TextOrigin& o) override {
    // Logs the layout by address and only the x of the origin, cut to an integer: content "hello"
    // at origin {3, 0} ends up as "text 5 hello <address> 3".
    note("text", v, c->text + " " + ptr(l.get()) + " " + std::to_string(static_cast<int>(o.x)));
  }
  void apply_text_field_props(Surface*, VyxView* v, const std::shared_ptr<const TextFieldProps>& p) override {
    note("field props", v, p->placeholder);
  }
  void set_text_field_text(VyxView* v, const std::string& t, uint32_t r) override {
    note("field text", v, t + " " + std::to_string(r));
  }
  void set_text_field_frame(VyxView* v, const std::array<float, 4>& f) override {
    // The sum stands for the whole frame, so {1, 2, 3, 4} is logged as 10.
    note("field frame", v, std::to_string(static_cast<int>(f[0] + f[1] + f[2] + f[3])));
  }
  void focus_text_field(VyxView* v) override { note("focus", v); }
  void blur_text_field(VyxView* v) override { note("blur field", v); }
  void blur_focused_text(Surface*) override { add("blur focused"); }
  void set_text_field_selection(VyxView* v, uint32_t s, uint32_t e) override {
    note("field selection", v, std::to_string(s) + "-" + std::to_string(e));
  }
  void scroll_text_field_to(VyxView* v, float y) override { note("field scroll", v, std::to_string(static_cast<int>(y))); }
  void update_image_view(Surface*, VyxView* v, const ImageProps& p, const std::optional<ImageSource>& s,
                         uint32_t node, uint32_t fit) override {
    // The detail holds blur radius, uri, node id and fit, with "-" for an absent source. The node
    // comes as its own argument beside the view, which is why the expected line has the id twice.
    // A source that is present must have its uri set, as it is dereferenced here.
    note("image view", v,
         std::to_string(static_cast<int>(p.blur_radius)) + " " + (s ? *s->uri : "-") + " " + std::to_string(node) +
             " " + std::to_string(fit));
  }
  void run_image_info_command(Surface*, uint32_t node, const cmd::ImageInfo& c) override {
    // The hook gets a node id and no view, so it can run for an id that was never registered.
    add("image info " + std::to_string(node) + " " + c.uri);
  }
  void set_view_shader(Surface*, VyxView* v, const std::shared_ptr<const ShaderDescription>& s) override {
    note("shader", v, ptr(s.get()));
  }
  void shader_content_changed(VyxView* v) override { note("shader content", v); }
  void apply_canvas_commands(Surface*, VyxView* v, const std::shared_ptr<const CanvasCommandList>& c) override {
    note("canvas", v, ptr(c.get()));
  }
  void enable_text_selection(Surface*, VyxView* v) override { note("enable selection", v); }
  void update_pointer_listeners(Surface*, VyxView* v) override { note("pointer listeners", v); }
  void set_pointer_binding(Surface*, VyxView* v, const PointerBinding& b) override {
    // A binding without a scale is logged as 0.
    note("binding", v, std::to_string(b.scale.value_or(0)));
  }
  void set_view_shortcuts(Surface*, const std::shared_ptr<const std::vector<ShortcutSpec>>& s) override {
    add("shortcuts " + std::to_string(s->size()));
  }
  void set_gesture_responder(Surface*, uint32_t node, const HostCommand& c) override {
    // The tag tells setting from clearing: the rows expect 21 for SetJsResponder and 22 for
    // ClearJsResponder.
    add("responder " + std::to_string(node) + " " + std::to_string(host_command_tag(c)));
  }
  void run_host_command(Surface*, const HostCommand& c) override {
    add("host command " + std::to_string(host_command_tag(c)));
  }
  void send_display_info(Surface*) override { add("display info"); }
};

// The fixture's ids start above 1, which belongs to the surface's root view.
constexpr uint32_t kPlain = 5;
constexpr uint32_t kField = 6;
constexpr uint32_t kImage = 7;
constexpr uint32_t kCanvas = 8;
constexpr uint32_t kScroll = 9;
// No test may register this id. The expected miss message spells it out as "99", so the two have
// to change together.
constexpr uint32_t kMissing = 99;

// Shared payloads, passed on by identity.
int anchor = 0;
// The aliasing constructor with an empty owner gives a pointer that is not null but owns nothing,
// so nothing is ever deleted through it. The address is that of an int, so the payload may be
// compared or logged by address but never dereferenced.
const auto kShader = std::shared_ptr<const ShaderDescription>(std::shared_ptr<int>(), reinterpret_cast<const ShaderDescription*>(&anchor));
// Has the same address as kShader; the label in the log line tells the two payloads apart.
const auto kCanvasList = std::shared_ptr<const CanvasCommandList>(std::shared_ptr<int>(), reinterpret_cast<const CanvasCommandList*>(&anchor));
// A real, default-built object, unlike the two above, so code that reads the layout finds a valid
// one.
const auto kLayout = std::make_shared<const PositionedText>();

class Applier : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure returns from SetUp before build(), and gtest then skips the test body, so no
    // view is created without GTK.
    ASSERT_TRUE(testing::init_gtk());
    build();
  }
  // A fresh surface with one registered view of each kind the rows target.
  void build() {
    // There is no surface on the call from SetUp. On later calls the old one is taken down before
    // its pointer is replaced.
    if (surface_) destroy_surface(*surface_);
    // Each surface gets the same hooks object, so the log carries on from one surface to the next
    // until it is cleared.
    surface_ = create_surface(DisplayInfo{}, shared_hooks_);
    // The first element is written out as std::pair because the element type of the braced list is
    // deduced from it; the others then convert to that type.
    for (auto [id, kind] : {std::pair{kPlain, ViewKind::Plain}, {kField, ViewKind::TextInput},
                            {kImage, ViewKind::Image}, {kCanvas, ViewKind::Canvas},
                            {kScroll, ViewKind::ScrollContainer}}) {
      apply(op::CreateView{id, kind});
      // The parent is the root view. InsertChild needs both views registered, so it has to follow
      // CreateView.
      apply(op::InsertChild{.parent = 1, .child = id});
    }
    // Creating views calls hooks too, "image state 7" for example. Clearing last leaves the tests
    // with only the calls of their own operations.
    hooks_.calls.clear();
  }
  void TearDown() override {
    destroy_surface(*surface_);
    surface_.reset();
  }
  // The borrowed applier is a temporary that lives to the end of the full expression, so the
  // mutable borrow covers the whole operation, including the hooks it calls.
  void apply(const HostOp& op) { apply_host_op(*surface_->applier.borrow_mut(), surface_, op); }
  // Returns null for an id that is not registered. The pointer does not own the view, so one taken
  // before build() must not be used after it.
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }

  std::shared_ptr<ApplierHooks> shared_hooks_ = std::make_shared<ApplierHooks>();
  // Has to be declared after shared_hooks_: members are initialised in the order of declaration,
  // and this reference binds to the object behind that pointer.
  ApplierHooks& hooks_ = *shared_hooks_;
  std::shared_ptr<Surface> surface_;
};

// Fills the real id into the expected calls, so one row serves any id: "image view # 4
// asset:/a.png # 2" becomes "image view 7 4 asset:/a.png 7 2" for id 7.
std::vector<std::string> with_id(const std::vector<std::string>& calls, uint32_t id) {
  std::vector<std::string> out;
  for (std::string c : calls) {
    // Each search starts again from the front. It comes to an end because the digits put in never
    // contain a '#'.
    for (auto at = c.find('#'); at != std::string::npos; at = c.find('#')) c.replace(at, 1, std::to_string(id));
    out.push_back(c);
  }
  return out;
}

// Whether an operation on an unregistered id is expected to leave a "no view" message in the mount
// log.
enum class Miss { Logged, Quiet };

// One operation with the hook calls expected of it, in order, first for a registered id and then
// for a missing one.
struct Row {
  std::string name;
  uint32_t target;
  // A factory and not a finished operation, because the test builds it twice, once with target and
  // once with kMissing.
  std::function<HostOp(uint32_t id)> make;
  std::vector<std::string> registered;  // '#' stands for the id
  std::vector<std::string> unregistered;
  // The default suits view operations; rows that expect no message say Quiet.
  Miss miss = Miss::Logged;
};

// Turns a tag known only at run time into a variant alternative. The fold runs over every index,
// and only the one equal to the tag assigns: for tag 3 just the branch with I = 3 replaces out.
// This relies on tags being the positions in the variant. A tag past the end would leave the first
// alternative in place.
template <std::size_t... I>
HostCommand default_command(uint8_t tag, std::index_sequence<I...>) {
  HostCommand out;
  ((I == tag ? (out = std::variant_alternative_t<I, HostCommand>{}, 0) : 0), ...);
  return out;
}
HostCommand default_command(uint8_t tag) {
  return default_command(tag, std::make_index_sequence<kHostCommandCount>{});
}

HostOp command(uint32_t id, HostCommand c) { return op::Command{std::move(c), id}; }

// Builds the table of cases. The lambdas capture shared pointers by value, so both operations made
// from a row carry the same payload object.
std::vector<Row> rows() {
  auto style = std::make_shared<Style>();
  // Has to differ from the flags of a default Style, since the SetStyle row expects "pointer
  // listeners #", which is logged only when the flags change.
  style->style_flags = 3;
  auto props = std::make_shared<ViewProps>();
  auto field_props = std::make_shared<TextFieldProps>();
  field_props->placeholder = "Name";
  auto content = std::make_shared<TextContent>();
  content->text = "hello";
  EventMask drop;
  // With this bit in the mask the SetEventMask row expects "drop on #" before the pointer
  // listeners call.
  drop.set(static_cast<uint32_t>(ViewEventKind::FileDrop));
  ImageProps image_props;
  image_props.blur_radius = 4;
  ImageSource source;
  source.uri = std::make_shared<const std::string>("asset:/a.png");
  PointerBinding binding{.scale = 12};
  // SetFrame has two rows because its hook depends on the view's kind. Blur has three outcomes in
  // its rows: a text field is blurred itself, while a plain view or a missing id blurs whatever
  // text has focus. DeleteView expects "drop off #" even for a missing id.
  std::vector<Row> r = {
      {"SetInteractionFlags", kPlain, [](uint32_t id) { return op::SetInteractionFlags{id, 1}; }, {"pointer listeners #"}, {}},
      {"RemoveChild", kPlain, [](uint32_t id) { return op::RemoveChild{id}; }, {"selection #"}, {}},
      {"DeleteView", kPlain, [](uint32_t id) { return op::DeleteView{id}; },
       {"drop off #", "selection #", "release shader #"}, {"drop off #"}, Miss::Quiet},
      {"SetFrame plain", kPlain, [](uint32_t id) { return op::SetFrame{1, 2, 30, 40, id}; }, {"shader resized #"}, {}},
      {"SetFrame image", kImage, [](uint32_t id) { return op::SetFrame{1, 2, 30, 40, id}; }, {"image resolution #"}, {}},
      {"SetDescendantBounds", kPlain, [](uint32_t id) { return op::SetDescendantBounds{Rect{0, 0, 1, 1}, id}; }, {}, {}},
      {"SetStyle", kPlain, [style](uint32_t id) { return op::SetStyle{style, id}; },
       {"pointer listeners #", "enable selection #"}, {}},
      {"SetText", kPlain, [content](uint32_t id) { return op::SetText{content, kLayout, TextOrigin{3, 0}, id}; },
       {"text # hello " + ptr(kLayout.get()) + " 3", "selection #"}, {}},
      {"SetEventMask", kPlain, [drop](uint32_t id) { return op::SetEventMask{drop, id}; },
       {"drop on #", "pointer listeners #"}, {}},
      {"SetImage", kImage, [=](uint32_t id) { return op::SetImage{image_props, source, id, 2}; },
       {"image view # 4 asset:/a.png # 2"}, {}},
      {"SetScrollAxes", kScroll, [](uint32_t id) { return op::SetScrollAxes{.id = id, .horizontal = 1}; }, {}, {}},
      {"SetContentSize", kScroll, [](uint32_t id) { return op::SetContentSize{10, 10, id}; }, {}, {}},
      {"ShiftScrollOffset", kScroll, [](uint32_t id) { return op::ShiftScrollOffset{id, 0, 5}; }, {}, {}},
      {"SetStickyHeaders", kScroll, [](uint32_t id) { return op::SetStickyHeaders{{}, id}; }, {}, {}},
      {"SetScrollConfig", kScroll, [](uint32_t id) { return op::SetScrollConfig{{}, id}; }, {}, {}},
      {"SetRefreshing", kScroll, [](uint32_t id) { return op::SetRefreshing{id, 1}; }, {}, {}},
      {"SetCanvasCommands", kCanvas, [](uint32_t id) { return op::SetCanvasCommands{kCanvasList, id}; },
       {"canvas # " + ptr(kCanvasList.get())}, {}},
      {"SetShader", kPlain, [](uint32_t id) { return op::SetShader{kShader, id}; }, {"shader # " + ptr(kShader.get())}, {}},
      {"SetShaderUniforms", kPlain, [](uint32_t id) { return op::SetShaderUniforms{{{}, {}}, 2, id}; }, {"uniforms # 2"}, {}},
      {"RedrawShader", kPlain, [](uint32_t id) { return op::RedrawShader{id}; }, {"shader content #"}, {}},
      {"SetPointerBinding", kPlain, [binding](uint32_t id) { return op::SetPointerBinding{binding, id}; }, {"binding # 12"}, {}},
      {"SetViewProps", kPlain, [props](uint32_t id) { return op::SetViewProps{props, id}; }, {"enable selection #"}, {}},
      {"SetAccessibilityLabel", kPlain,
       [](uint32_t id) { return op::SetAccessibilityLabel{std::make_shared<const std::string>("Save"), id}; }, {}, {}},
      {"SetTextInputProps", kField, [field_props](uint32_t id) { return op::SetTextInputProps{field_props, id}; },
       {"field props # Name"}, {}},
      {"SetTextInputValue", kField, [](uint32_t id) { return op::SetTextInputValue{"abc", id, 7}; }, {"field text # abc 7"}, {}},
      {"SetTextInputLayout", kField, [](uint32_t id) { return op::SetTextInputLayout{{1, 2, 3, 4}, id}; }, {"field frame # 10"}, {}},
      {"SetNavigationOptions", kPlain, [](uint32_t id) { return op::SetNavigationOptions{nullptr, id}; }, {}, {}},
      {"SetMediaSource", kPlain, [](uint32_t id) { return op::SetMediaSource{nullptr, id}; }, {}, {}},
      {"ConfigureNavigationLayer", kPlain, [](uint32_t id) { return op::ConfigureNavigationLayer{.id = id}; }, {}, {}},
      {"MountNativeComponent", kPlain, [](uint32_t id) { return op::MountNativeComponent{"map", id}; }, {}, {}},
      {"UpdateNativeComponent", kPlain, [](uint32_t id) { return op::UpdateNativeComponent{{}, 0, id}; }, {}, {}},
      // Commands look their id up without logging a miss.
      {"Focus", kField, [](uint32_t id) { return command(id, cmd::Focus{}); }, {"focus #"}, {}, Miss::Quiet},
      {"Blur text input", kField, [](uint32_t id) { return command(id, cmd::Blur{}); }, {"blur field #"}, {"blur focused"}, Miss::Quiet},
      {"Blur plain", kPlain, [](uint32_t id) { return command(id, cmd::Blur{}); }, {"blur focused"}, {"blur focused"}, Miss::Quiet},
      {"ScrollTo text input", kField, [](uint32_t id) { return command(id, cmd::ScrollTo{0, 9, false}); },
       {"field scroll # 9"}, {}, Miss::Quiet},
      {"SetSelection", kField, [](uint32_t id) { return command(id, cmd::SetSelection{1, 3}); },
       {"field selection # 1-3"}, {}, Miss::Quiet},
      {"ImageInfo", kPlain, [](uint32_t id) { return command(id, cmd::ImageInfo{4, "asset:/b.png"}); },
       {"image info # asset:/b.png"}, {"image info # asset:/b.png"}, Miss::Quiet},
      {"SetJsResponder", kPlain, [](uint32_t id) { return command(id, cmd::SetJsResponder{}); },
       {"responder # 21"}, {"responder # 21"}, Miss::Quiet},
      {"ClearJsResponder", kPlain, [](uint32_t id) { return command(id, cmd::ClearJsResponder{}); },
       {"responder # 22"}, {"responder # 22"}, Miss::Quiet},
      {"AccessibilityFocus", kPlain, [](uint32_t id) { return command(id, cmd::AccessibilityFocus{}); }, {}, {}, Miss::Quiet},
  };
  // Commands the applier does not route itself, and those of scroll
  // containers and native views.
  const std::vector<uint8_t> host_run = {3, 4, 5, 12, 17, 18, 19, 20, 24, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  // Sent to the scroll view or to a missing id, these tags are expected to call no hook at all.
  const std::vector<uint8_t> owned_elsewhere = {6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 40};
  for (uint8_t tag = 0; tag < kHostCommandCount; ++tag) {
    const bool run = std::find(host_run.begin(), host_run.end(), tag) != host_run.end();
    // Tags in neither list are passed over, such as 21 and 22, which have rows of their own above.
    // A new tag needs an entry in one of the lists or its own row to be tested.
    if (!run && std::find(owned_elsewhere.begin(), owned_elsewhere.end(), tag) == owned_elsewhere.end()) continue;
    HostCommand c = default_command(tag);
    std::vector<std::string> expected;
    if (run) expected.push_back("host command " + std::to_string(tag));
    // The same list serves both cases, as the host command hook gets no view and its line holds no
    // id. The command is captured by copy because c ends with the loop pass.
    r.push_back({"command " + std::to_string(tag), kScroll, [c](uint32_t id) { return command(id, c); }, expected,
                 expected, Miss::Quiet});
  }
  return r;
}

// Picks the mount messages out of a capture and checks on the way that each was logged at debug
// level.
std::vector<std::string> mount_misses(const testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.domain == log::kMount) {
      // The mask strips GLib's flag bits, which can be set beside the level itself.
      EXPECT_EQ(line.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_DEBUG);
      out.push_back(line.message);
    }
  }
  return out;
}

TEST_F(Applier, EachKindAndTagReachesItsHookOrDoesNothingForAMissingId) {
  // Misses are logged at debug level, which GLib's default output leaves out. The setting holds
  // for the whole process, so it is switched back at the end.
  g_log_set_debug_enabled(TRUE);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Rows such as DeleteView and RemoveChild change the tree, so each row starts on a new
    // surface.
    build();
    {
      // The inner scopes end one capture before the next begins, so a message counts only for the
      // operation that caused it.
      testing::LogCapture capture;
      apply(row.make(row.target));
      EXPECT_EQ(hooks_.calls, with_id(row.registered, row.target));
      // Holds for every row, whatever its miss value, since that speaks only of the missing id.
      EXPECT_TRUE(mount_misses(capture).empty());
    }
    // The second half runs on the same surface, so the calls of the first must go before they are
    // compared.
    hooks_.calls.clear();
    {
      testing::LogCapture capture;
      apply(row.make(kMissing));
      EXPECT_EQ(hooks_.calls, with_id(row.unregistered, kMissing));
      std::vector<std::string> expected;
      if (row.miss == Miss::Logged) expected.push_back("mount: no view 99");
      // Comparing whole lists also catches a miss that is logged twice.
      EXPECT_EQ(mount_misses(capture), expected);
    }
  }
  g_log_set_debug_enabled(FALSE);
}

TEST_F(Applier, CreateViewSetsUpEachKindAndReplacesAnEarlierRegistration) {
  apply(op::CreateView{20, ViewKind::Image});
  apply(op::CreateView{21, ViewKind::Canvas});
  apply(op::CreateView{22, ViewKind::TextInput});
  apply(op::CreateView{23, ViewKind::Plain});
  // Four creations but three calls: the plain view is expected to call no hook.
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"image state 20", "canvas state 21", "text field 22"}));

  VyxView* earlier = view(kPlain);
  apply(op::CreateView{kPlain, ViewKind::Text});
  // The comparison means something because the earlier view is still alive; a freed one could have
  // left its address to the new view.
  EXPECT_NE(view(kPlain), earlier);
  EXPECT_EQ(view_kind(view(kPlain)), ViewKind::Text);
  // The earlier view stays in the tree, held there by its parent.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(earlier)), GTK_WIDGET(surface_->root()));
}

TEST_F(Applier, ViewOperationsWithTheirOwnEffects) {
  // Stays valid through the test, as no operation below replaces or deletes this id.
  VyxView* plain = view(kPlain);
  apply(op::SetDescendantBounds{Rect{-5, 0, 50, 10}, kPlain});
  EXPECT_EQ(view_state(plain)->descendant_bounds, (Rect{-5, 0, 50, 10}));

  // Written straight into the state so that all three bits are set before the flags are narrowed
  // to hover.
  view_state_mut(plain)->interaction_state = kInteractionPressed | kInteractionHovered | kInteractionFocused;
  apply(op::SetInteractionFlags{kPlain, kInteractionHovered});
  // Pressed is no longer tracked; focus always stays.
  EXPECT_EQ(view_state(plain)->interaction_state, kInteractionHovered | kInteractionFocused);
  // The flags are stored just as sent, without the focus bit that the state keeps.
  EXPECT_EQ(view_state(plain)->interaction_flags, kInteractionHovered);

  auto none = std::make_shared<ViewProps>();
  none->pointer_events = PointerEvents::None;
  apply(op::SetViewProps{none, kPlain});
  EXPECT_FALSE(gtk_widget_get_can_target(GTK_WIDGET(plain)));
  // Views keep the records the operations carry, not copies of them.
  auto props = std::make_shared<ViewProps>();
  apply(op::SetViewProps{props, kPlain});
  // Two views share one record here, which the label check below depends on.
  apply(op::SetViewProps{props, kField});
  EXPECT_TRUE(gtk_widget_get_can_target(GTK_WIDGET(plain)));
  EXPECT_EQ(view_state(plain)->props.shared(), props);
  EXPECT_EQ(view_state(view(kField))->props.shared(), props);

  // A label of its own changes this view's props only.
  auto label = std::make_shared<const std::string>("Save");
  // The view must get its own copy of the props before the label is set. Written in place, "Save"
  // would also appear in the shared record and on kField, and the last two checks rule that out.
  apply(op::SetAccessibilityLabel{label, kPlain});
  EXPECT_EQ(*view_state(plain)->props->label, "Save");
  EXPECT_EQ(props->label, nullptr);
  EXPECT_EQ(view_state(view(kField))->props->label, nullptr);

  // A style whose flags stay the same leaves the pointer listeners alone.
  hooks_.calls.clear();
  // A default style has the same flags as a view that was never styled, so unlike the table's
  // SetStyle row, with flags 3, only the selection call is expected.
  apply(op::SetStyle{std::make_shared<Style>(), kPlain});
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"enable selection 5"}));
}

TEST_F(Applier, TheRegistryFindsEveryIdAndForgetsDeletedOnes) {
  // Neighbours on one page, the edges of pages and of blocks, and the top of the range.
  const std::vector<uint32_t> ids = {255, 256, 257, 65535, 65536, 70000, (1u << 24) - 1, 1u << 24, 0xFFFFFFFF};
  for (uint32_t id : ids) apply(op::CreateView{id, ViewKind::Plain});
  for (uint32_t id : ids) {
    // Fatal, because node_of would otherwise be given a null view.
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_EQ(node_of(view(id)), id);
  }
  // Ids next to registered ones were never created, so a lookup has to match the whole id and not
  // just its neighbourhood.
  for (uint32_t id : {254u, 258u, 65534u, 65537u, 69999u, 70001u, (1u << 24) + 1, 0xFFFFFFFEu}) EXPECT_EQ(view(id), nullptr) << id;
  const std::size_t registered = surface_->applier.borrow()->registry.size();

  for (uint32_t id : ids) apply(op::DeleteView{id});
  for (uint32_t id : ids) EXPECT_EQ(view(id), nullptr) << id;
  // The root, five fixture views and nine ids make 15 before the deletions, and 15 - 9 leaves 6.
  EXPECT_EQ(surface_->applier.borrow()->registry.size(), registered - ids.size());
  // A page emptied and filled again.
  apply(op::CreateView{256, ViewKind::Text});
  EXPECT_EQ(view_kind(view(256)), ViewKind::Text);
  std::vector<uint32_t> listed;
  for (const auto& [id, v] : surface_->applier.borrow()->registry.views()) listed.push_back(id);
  // The order is part of the check: the listing goes up by id, with the root first and none of the
  // deleted ids left.
  EXPECT_EQ(listed, (std::vector<uint32_t>{1, kPlain, kField, kImage, kCanvas, kScroll, 256}));
}

TEST_F(Applier, SurfaceWideOperations) {
  apply(op::SetHostFlag{3});
  apply(op::SetDisplayOverride{2});
  apply(op::SetDisplayOverride{2});
  // Going from 2 back to 0 is a change, so it sends the second "display info"; the repeated 2
  // before it sends none.
  apply(op::SetDisplayOverride{0});
  apply(op::SetShortcuts{std::make_shared<const std::vector<ShortcutSpec>>(2)});
  LayoutAnimationConfig config;
  // Makes the config differ from a default one, so the comparison at the end shows that it was
  // really stored.
  config.update = LayoutTransitionSpec{};
  apply(op::SetLayoutAnimation{config});
  // This and the next three operations are expected to call no hook, though kPlain is registered.
  apply(op::SetNavigationState{std::nullopt, kPlain});
  apply(op::LayoutTreeOnly25{.id = kPlain});
  apply(op::LayoutTreeOnly30{.id = kPlain});
  apply(op::Ignored38{});
  // An unchanged override sends nothing.
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"display info", "display info", "shortcuts 2"}));
  // This borrow lasts to the end of the test, so it is taken after the last apply(), which needs a
  // mutable one.
  auto applier = surface_->applier.borrow();
  EXPECT_EQ(applier->host_flag, 3);
  EXPECT_EQ(applier->display_override, 0);
  EXPECT_EQ(applier->pending_layout_animation, config);
}

TEST_F(Applier, InsertChildNeedsBothViewsAndAppendsPastAForeignBefore) {
  apply(op::CreateView{30, ViewKind::Plain});
  apply(op::InsertChild{.parent = kMissing, .child = 30});
  // With no parent to go to, the child stays outside the tree, as CreateView does not insert a
  // view by itself.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view(30))), nullptr);
  apply(op::InsertChild{.parent = kPlain, .child = kMissing});
  // The before view is not a child of the parent: the child is appended.
  apply(op::InsertChild{.has_before = 1, .before = kField, .parent = kPlain, .child = 30});
  EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(view(kPlain))), GTK_WIDGET(view(30)));
  // Moving it moves it out of its earlier parent.
  apply(op::InsertChild{.has_before = 1, .before = kPlain, .parent = 1, .child = 30});
  EXPECT_EQ(gtk_widget_get_next_sibling(GTK_WIDGET(view(30))), GTK_WIDGET(view(kPlain)));
  // View 30 was the only child of kPlain, so an empty list shows that it was moved and not left
  // behind.
  EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(view(kPlain))), nullptr);
}

}  // namespace
}  // namespace vyx::host
