#pragma once
// A surface on the test display whose engine end is a mailbox the test reads,
// with helpers to apply operations and to collect the view events sent.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "host/apply_host_op.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host::testing {

struct SentEvent {
  uint32_t node = 0;
  ViewEventKind kind = ViewEventKind::Press;
  Value value;
};

// The captured messages of one log domain.
std::vector<std::string> lines_of(const LogCapture& capture, const char* domain);

class NativeHostFixture {
 public:
  NativeHostFixture();
  ~NativeHostFixture();

  void apply(const HostOp& op) { apply_host_op(*surface->applier.borrow_mut(), surface, op); }
  // Creates a view of the kind under the root at (0, 0, width, height),
  // listening to `events`.
  VyxView* add_view(uint32_t id, ViewKind kind, float width, float height, std::vector<ViewEventKind> events = {});
  VyxView* view(uint32_t id) { return surface->applier.borrow()->registry.find(id); }
  // The view events sent since the last call.
  std::vector<SentEvent> take_events();
  // Stops the engine end: messages are dropped from now on.
  void close_engine() { surface->engine_sender.borrow_mut()->reset(); }

  std::shared_ptr<Surface> surface;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
};

}  // namespace vyx::host::testing
