/*
 * Checks which records a meter counts, how its totals stop at the top of their range, and that the
 * metered sink hands its calls on. The meter is driven directly at first, then through a
 * MeteredSink over a fake that notes what reaches it. Kind 3 is the video frame throughout.
 */
#include "desktop/session/meter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvanta::viewer {
namespace {

class RecordingSink final : public RecordSink {
 public:
  void on_audio_record(const DesktopRecord& record, uint64_t) override { seen.push_back(record.kind); }
  void on_video_record(const DesktopRecord& record, uint64_t) override { seen.push_back(record.kind); }
  // A result other than Taken shows that the wrapper returns the inner sink's answer.
  DeliverResult deliver_record(DesktopRecord, uint64_t) override { return DeliverResult::TooLarge; }
  void input_ready(uint64_t) override { ++ready; }
  void sink_closed() override { ++closed; }
  std::vector<uint8_t> seen;
  int ready = 0;
  int closed = 0;
};

TEST(Meter, CountsFramedBytesAndVideoFramesOfTheBoundTransportOnly) {
  Meter meter;
  meter.count(1, 100, 3);  // nothing bound yet
  meter.attach(1);
  meter.count(1, 0, 7);
  meter.count(1, 1000, 3);
  meter.count(1, 20, 8);
  meter.count(2, 50, 3);
  // Five header bytes are added per record; the record sent before binding and the one for
  // instance 2 are left out.
  EXPECT_EQ(meter.snapshot(), (MeterTotals{5 + 1005 + 25, 1}));
  meter.attach(2);  // a new transport keeps the totals
  meter.count(2, 0, 3);
  EXPECT_EQ(meter.snapshot(), (MeterTotals{1040, 2}));
  meter.attach(std::nullopt);
  meter.count(2, 0, 3);
  EXPECT_EQ(meter.snapshot(), (MeterTotals{1040, 2}));
}

TEST(Meter, TotalsStopAtTheLargestValue) {
  Meter meter;
  meter.attach(1);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // With its header this record brings the total to kMax - 5, so the next one has to saturate.
  meter.count(1, kMax - 10, 3);
  meter.count(1, kMax, 3);
  EXPECT_EQ(meter.snapshot().bytes, kMax);
}

TEST(MeteredSink, CountsWhatEitherConnectionReadsAndPassesEverythingOn) {
  auto meter = std::make_shared<Meter>();
  meter->attach(4);
  auto inner = std::make_shared<RecordingSink>();
  MeteredSink sink(inner, meter);
  sink.on_video_record(DesktopRecord{3, Bytes(10)}, 4);
  sink.on_audio_record(DesktopRecord{9, Bytes(2)}, 4);
  EXPECT_EQ(sink.deliver_record(DesktopRecord{3, Bytes(10)}, 4), DeliverResult::TooLarge);
  sink.input_ready(4);
  sink.sink_closed();
  // 10 + 5 and 2 + 5 make 22; the delivered record adds nothing.
  EXPECT_EQ(meter->snapshot(), (MeterTotals{22, 1}));
  EXPECT_EQ(inner->seen, (std::vector<uint8_t>{3, 9}));
  EXPECT_EQ(inner->ready, 1);
  EXPECT_EQ(inner->closed, 1);
}

}  // namespace
}  // namespace corvanta::viewer
