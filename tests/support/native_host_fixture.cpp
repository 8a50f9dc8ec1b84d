/*
 * Gives a test a surface whose engine sender writes to a mailbox, so that operations can be
 * applied to views and the resulting events read back. add_view goes through the same apply step
 * for each operation, and take_events picks the view events out of the mailbox.
 */
#include "tests/support/native_host_fixture.hpp"

#include "host/hooks.hpp"

namespace vyx::host::testing {

std::vector<std::string> lines_of(const LogCapture& capture, const char* domain) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.domain == domain) out.push_back(line.message);
  }
  return out;
}

NativeHostFixture::NativeHostFixture() : surface(create_surface(DisplayInfo{}, std::make_shared<PlainHooks>())) {
  *surface->engine_sender.borrow_mut() = EngineSender(mailbox);
}

NativeHostFixture::~NativeHostFixture() {
  // Destroying works on the surface object, so the fixture's reference is dropped only afterwards.
  destroy_surface(*surface);
  surface.reset();
}

VyxView* NativeHostFixture::add_view(uint32_t id, ViewKind kind, float width, float height,
                                     std::vector<ViewEventKind> events) {
  apply(op::CreateView{id, kind});
  // Each view becomes a child of node 1. Creation comes first because the insert refers to the
  // view by its id.
  apply(op::InsertChild{.parent = 1, .child = id});
  apply(op::SetFrame{0, 0, width, height, id});
  // The mask is built afresh from `events`, so kinds not listed there are not added to it.
  EventMask mask;
  for (ViewEventKind k : events) mask.set(k);
  apply(op::SetEventMask{mask, id});
  return view(id);
}

std::vector<SentEvent> NativeHostFixture::take_events() {
  std::vector<SentEvent> out;
  for (auto& item : mailbox->take_all()) {
    auto* message = std::get_if<EngineMessage>(&item);
    // Mailbox items other than engine messages, and messages other than view events, are left out
    // of the result.
    if (!message) continue;
    if (auto* event = std::get_if<msg::ViewEvent>(&message->payload)) {
      out.push_back({event->node, static_cast<ViewEventKind>(event->kind), event->value});
    }
  }
  return out;
}

}  // namespace vyx::host::testing
