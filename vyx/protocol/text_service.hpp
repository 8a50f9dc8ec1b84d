#pragma once
// The text services the engine calls on its own thread: the host builds one
// per engine thread (over its font system) before the engine loop runs.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/text.hpp"

namespace vyx {

// A text node's layout as the host's font system keeps it; owned by the
// engine's text node and only ever handed back to the service that made it.
class MeasuredText {
 public:
  virtual ~MeasuredText() = default;
};

struct TextSize {
  float width = 0;
  float height = 0;
};

class TextService {
 public:
  virtual ~TextService() = default;

  virtual std::unique_ptr<MeasuredText> build_text_layout(
      const TextContent& content, std::span<const PlaceholderAlign> alignments) = 0;
  // Size for a width (absent: unconstrained), in whole pixels rounded up.
  virtual TextSize measure_text_layout(MeasuredText& text, std::optional<float> width) = 0;
  virtual std::shared_ptr<const PositionedText> position_text_layout(MeasuredText& text,
                                                                     float width) = 0;
  virtual StringMetrics measure_string_metrics(const TextStyleRun& style,
                                               std::string_view text) = 0;
  virtual float natural_string_width(const TextStyleRun& style, std::string_view text) = 0;
  // Makes a font given as bytes available; the error is a text for the log.
  virtual Expected<void, std::string> register_app_font(std::span<const uint8_t> bytes) = 0;
};

}  // namespace vyx
