#pragma once
// A text service with fixed metrics for tests and benchmarks: every
// character advances half the font size, a line is 1.25 font sizes high
// (or the style's line height), and text wraps greedily at spaces. Layouts
// come positioned, line by line, so what a host would draw can be checked.
// It counts its calls.

#include <atomic>

#include "vyx/protocol/text_service.hpp"

namespace vyx::testing {

class FakeTextService : public TextService {
 public:
  struct Counters {
    std::atomic<int> builds{0};
    std::atomic<int> measures{0};
    std::atomic<int> positions{0};
  };

  FakeTextService() : counters_(std::make_shared<Counters>()) {}
  // Shares its counters with the test that made it.
  explicit FakeTextService(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}

  std::unique_ptr<MeasuredText> build_text_layout(const TextContent& content,
                                                  std::span<const PlaceholderAlign> alignments) override;
  TextSize measure_text_layout(MeasuredText& text, std::optional<float> width) override;
  std::shared_ptr<const PositionedText> position_text_layout(MeasuredText& text, float width) override;
  StringMetrics measure_string_metrics(const TextStyleRun& style, std::string_view text) override;
  float natural_string_width(const TextStyleRun& style, std::string_view text) override;
  Expected<void, std::string> register_app_font(std::span<const uint8_t> bytes) override;

  const std::shared_ptr<Counters>& counters() const { return counters_; }

 private:
  std::shared_ptr<Counters> counters_;
};

}  // namespace vyx::testing
