/*
 * Turns host operations into short, stable text by visiting the variant with one lambda per
 * operation type. The small formatters at the top fix how numbers, colors, rectangles and styles
 * look, and the lambdas join their results after the operation's name. Absent values print as "-"
 * or are left out, so a snapshot shows mainly what an operation sets. Batches are built from the
 * same single-operation text.
 */
#include "vyx/testing/op_printer.hpp"

#include <cstdio>
#include <sstream>

namespace vyx::testing {

namespace {

// Inherits the call operators of all the lambdas, so overload resolution picks one by operation
// type. The generic lambda at the end of the list loses to an exact match and so acts as the
// fallback.
template <class... F>
struct PrintOverloads : F... {
  using F::operator()...;
};

// %g keeps six significant digits and drops trailing zeros: 100.0f gives "100", 0.5f gives "0.5",
// and 1234567 gives "1.23457e+06". Differences beyond the sixth digit don't show in a snapshot.
std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// Pads to eight digits so that leading zeros stay visible: 0xff prints as "#000000ff". That is ten
// characters with the terminator, which fits the buffer.
std::string hex(uint32_t rgba) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%08x", rgba);
  return buf;
}

// Position first, then size: 0, 8, 100, 20 gives "(0,8 100x20)".
std::string rect(float x, float y, float w, float h) {
  return "(" + num(x) + "," + num(y) + " " + num(w) + "x" + num(h) + ")";
}

std::string color(const OptionalColor& c) { return c.present ? hex(c.rgba) : "-"; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Appends only what differs from the values tested here, so a style that matches them all gives an
// empty string. Each piece brings its own leading space, which lets the caller join the result
// straight to the id.
std::string style_text(const Style& s) {
  std::string out;
  if (s.background.present) out += " bg=" + hex(s.background.rgba);
  if (s.text_color.present) out += " color=" + hex(s.text_color.rgba);
  // A difference in any inset prints the entry, but the text carries just the top width and the
  // first border color.
  if (s.border_width != EdgeInsets{}) out += " border=" + num(s.border_width.top) + ":" + color(s.border_colors[0]);
  if (s.outline_width > 0) out += " outline=" + num(s.outline_width) + ":" + color(s.outline_color);
  if (s.opacity != 1.0f) out += " opacity=" + num(s.opacity);
  if (s.hidden) out += " hidden";
  if (s.style_flags) out += " flags=" + std::to_string(s.style_flags);
  if (!s.shadows.empty()) out += " shadows=" + std::to_string(s.shadows.size());
  // A third state, neither On nor Off, prints nothing.
  if (s.press == TriState::On) out += " press=allow";
  if (s.press == TriState::Off) out += " press=refuse";
  return out;
}

}  // namespace

// Each lambda must return std::string, since std::visit needs one common return type. A new
// operation type compiles without its own lambda and then prints through the fallback.
std::string print_op(const HostOp& op) {
  return std::visit(
      PrintOverloads{
          [](const op::CreateView& o) { return "CreateView " + std::to_string(o.id) + " kind=" + std::to_string(static_cast<int>(o.kind)); },
          [](const op::SetInteractionFlags& o) { return "SetInteractionFlags " + std::to_string(o.id) + " " + std::to_string(o.flags); },
          [](const op::InsertChild& o) {
            std::string out = "InsertChild " + std::to_string(o.parent) + " <- " + std::to_string(o.child);
            if (o.has_before) out += " before " + std::to_string(o.before);
            return out;
          },
          [](const op::RemoveChild& o) { return "RemoveChild " + std::to_string(o.id); },
          [](const op::DeleteView& o) { return "DeleteView " + std::to_string(o.id); },
          [](const op::SetFrame& o) { return "SetFrame " + std::to_string(o.id) + " " + rect(o.x, o.y, o.width, o.height); },
          [](const op::SetDescendantBounds& o) {
            return "SetDescendantBounds " + std::to_string(o.id) + " " +
                   (o.bounds ? rect(o.bounds->x, o.bounds->y, o.bounds->width, o.bounds->height) : "-");
          },
          [](const op::SetStyle& o) { return "SetStyle " + std::to_string(o.id) + (o.style ? style_text(*o.style) : ""); },
          [](const op::SetText& o) {
            std::string out = "SetText " + std::to_string(o.id) + " " + (o.content ? quoted(o.content->text) : "-");
            // Only the first run's color is shown; later runs don't affect the text.
            if (o.content && !o.content->runs.empty()) out += " color=" + hex(o.content->runs[0].color);
            out += o.layout ? " lines=" + std::to_string(o.layout->lines.size()) : " no-layout";
            return out + " at " + num(o.origin.x) + "," + num(o.origin.y);
          },
          [](const op::SetEventMask& o) {
            std::string out = "SetEventMask " + std::to_string(o.id);
            // Goes by kind number, so the names come out in the same order however the mask was
            // built.
            for (uint32_t k = 0; k < kViewEventKindCount; ++k) {
              if (o.mask.has(k)) out += " " + std::string(view_event_name(k));
            }
            return out;
          },
          [](const op::SetImage& o) {
            // Both the source and its uri may be absent, and either case gives "-".
            std::string uri = o.source && o.source->uri ? *o.source->uri : "-";
            // Keeps long URIs from swamping the snapshot: one of 50 characters becomes its first
            // 40 plus "...". Two URIs that differ only after that print alike.
            if (uri.size() > 40) uri = uri.substr(0, 40) + "...";
            return "SetImage " + std::to_string(o.id) + " " + uri;
          },
          [](const op::SetContentSize& o) { return "SetContentSize " + std::to_string(o.id) + " " + num(o.width) + "x" + num(o.height); },
          [](const op::SetViewProps& o) {
            std::string out = "SetViewProps " + std::to_string(o.id);
            if (o.props && o.props->label) out += " label=" + quoted(*o.props->label);
            if (o.props && o.props->disabled) out += " disabled";
            return out;
          },
          [](const op::SetTextInputProps& o) {
            std::string out = "SetTextInputProps " + std::to_string(o.id);
            if (o.props) {
              out += " placeholder=" + quoted(o.props->placeholder) + " color=" + hex(o.props->text_color);
              if (o.props->secure) out += " secure";
              if (o.props->multiline) out += " multiline";
            }
            return out;
          },
          [](const op::SetTextInputValue& o) {
            return "SetTextInputValue " + std::to_string(o.id) + " " + quoted(o.text) + " rev=" + std::to_string(o.revision);
          },
          [](const op::SetTextInputLayout& o) {
            return "SetTextInputLayout " + std::to_string(o.id) + " " + rect(o.values[0], o.values[1], o.values[2], o.values[3]);
          },
          [](const op::ConfigureNavigationLayer& o) { return "ConfigureNavigationLayer " + std::to_string(o.id); },
          [](const op::SetShortcuts& o) { return "SetShortcuts " + std::to_string(o.shortcuts ? o.shortcuts->size() : 0); },
          [](const op::Command& o) { return "Command " + std::to_string(o.id) + " tag=" + std::to_string(host_command_tag(o.command)); },
          [](const auto& o) {
            // The fallback prints the type's kKind number. decay_t strips the const reference from
            // decltype(o) so the static member can be named, and the cast makes the stream write
            // an integer.
            std::ostringstream out;
            out << "Op" << static_cast<int>(std::decay_t<decltype(o)>::kKind);
            return out.str();
          },
      },
      op);
}

// Every operation ends with a newline, the last one too; an empty batch gives an empty string.
std::string print_batch(const OpBatch& batch) {
  std::string out;
  for (const HostOp& op : batch) out += print_op(op) + "\n";
  return out;
}

}  // namespace vyx::testing
