/*
 * Checks the protocol's numbering, value types, conversions and geometry on their own, with no
 * engine or host running. The early tests convert a value and read it back, or compare it with a
 * fixed number. The gradient and scroll tests use small boxes and offsets whose results can be
 * worked out by hand. No state passes from one test to another. An ASSERT stands before a result
 * is dereferenced or indexed, so a failed conversion ends that test there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vyx/protocol/data_uri.hpp"
#include "vyx/protocol/engine_message.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/host_sink.hpp"
#include "vyx/protocol/scroll_model.hpp"
#include "vyx/protocol/text_service.hpp"

namespace vyx {
namespace {

TEST(Protocol, EventNamesAndKindsRoundTrip) {
  for (uint32_t k = 0; k < kViewEventKindCount; ++k) {
    // Going through the name and back also catches two kinds that share a name, since the lookup
    // can return only one of them.
    auto kind = view_event_kind(view_event_name(k));
    ASSERT_TRUE(kind) << k;
    EXPECT_EQ(static_cast<uint32_t>(*kind), k);
  }
  EXPECT_EQ(view_event_name(32), "onBackPress");
  // A number without a name gives an empty string, and the lookup below refuses a spelling in the
  // wrong case.
  EXPECT_EQ(view_event_name(72), "");
  EXPECT_FALSE(view_event_kind("onpress"));
}

TEST(Protocol, EventMaskCoversBothWords) {
  EventMask mask;
  mask.set(ViewEventKind::Press);
  mask.set(ViewEventKind::FileDrop);
  // A raw number works as well as an enumerator. 0 and 55 lie in the first 64 bits, 100 in the
  // second, and 128 is just past both and must read as unset.
  mask.set(100);
  EXPECT_TRUE(mask.has(0));
  EXPECT_TRUE(mask.has(55));
  EXPECT_TRUE(mask.has(100));
  EXPECT_FALSE(mask.has(1));
  EXPECT_FALSE(mask.has(128));
  // Cleared by number and read back by enumerator: both must reach the same bit.
  mask.set(55, false);
  EXPECT_FALSE(mask.has(ViewEventKind::FileDrop));
}

TEST(Protocol, AnimatedColourKeepsEveryBit) {
  // A colour whose bits form a NaN as a float must survive unchanged.
  for (uint32_t rgba : {0xffffffffu, 0x7fc00001u, 0x00000000u, 0x12345678u}) {
    AnimatedValue v = AnimatedValue::color(rgba);
    EXPECT_EQ(v.as_color(), rgba);
    EXPECT_FALSE(v.as_number());
  }
  EXPECT_EQ(AnimatedValue::number(0.25f).as_number(), 0.25f);
  // 0.0f and colour 0 have the same bits, so equality has to look at the kind of value as well.
  EXPECT_NE(AnimatedValue::number(0.0f), AnimatedValue::color(0));
}

TEST(Protocol, OperationAndMessageKindsFollowTheNumbering) {
  EXPECT_EQ(host_op_kind(op::SetFrame{}), 5);
  EXPECT_EQ(host_op_kind(op::SetShader{}), 21);
  EXPECT_EQ(host_op_kind(op::RedrawShader{}), 24);
  // The two 40s come from separate numberings: this one is the kind of a whole operation, the next
  // the tag of a single command.
  EXPECT_EQ(host_op_kind(op::Command{cmd::Blur{}, 3}), 40);
  EXPECT_EQ(host_command_tag(cmd::Native{}), 40);
  EXPECT_TRUE(layout_tree_only(25));
  EXPECT_FALSE(layout_tree_only(24));
  EXPECT_EQ(EngineMessage(msg::Stop{}).kind(), 29u);
  EXPECT_EQ(EngineMessage(msg::ViewEvent{1, 0, Value()}).kind(), 2u);
}

TEST(Protocol, ValuesCompareByContent) {
  // The two values are built separately, so they are equal only if the comparison descends into
  // the nested list.
  Value a = ValueObject{{"top", 1.0}, {"left", Value(ValueList{"x", true})}};
  Value b = ValueObject{{"top", 1.0}, {"left", Value(ValueList{"x", true})}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.field("top")->as_number(), 1.0);
  // A missing field is a null pointer, so a caller has to test the result before using it.
  EXPECT_EQ(a.field("missing"), nullptr);
  EXPECT_NE(a, Value(1.0));
  EXPECT_TRUE(Value().is_none());
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

TEST(Protocol, AccessibilityRolesByWord) {
  EXPECT_EQ(accessibility_role("none"), 0);
  EXPECT_EQ(accessibility_role("switch"), 22);
  // Role words must match in case.
  EXPECT_FALSE(accessibility_role("Button"));
  ViewProps props;
  EXPECT_FALSE(props.accessible);
  EXPECT_EQ(props.pointer_events, PointerEvents::Auto);
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

TEST(Protocol, SvgDataUriRoundTripsAndMalformedUrisAreRefused) {
  // The percent sign is followed by a quote, so left unescaped it would read back as a malformed
  // escape. The last two bytes before the closing tag are one UTF-8 character and must return
  // unchanged.
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><path d=\"m5 12.5 4.5%\"/>\xc3\xa9</svg>";
  std::string uri = svg_data_uri(svg);
  EXPECT_TRUE(uri.starts_with("data:image/svg+xml,"));
  EXPECT_EQ(uri.find_first_of("<>\"# "), std::string::npos);
  auto back = parse_data_uri(uri);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->media_type, "image/svg+xml");
  EXPECT_EQ(back->bytes, svg);
  auto b64 = parse_data_uri("data:image/svg+xml;base64,PHN2Zy8+");
  ASSERT_TRUE(b64);
  EXPECT_EQ(b64->bytes, "<svg/>");
  // In turn: another scheme, no comma, an escape cut short, an escape that is not hexadecimal, and
  // base64 padding in the middle.
  for (const char* bad : {"asset:/x.svg", "data:image/png", "data:,%4", "data:,%zz", "data:;base64,a=b"}) {
    EXPECT_FALSE(parse_data_uri(bad)) << bad;
  }
}

TEST(Protocol, TextChangePayloadCarriesTheHostsCount) {
  TextChange change{"Ada", 7};
  EXPECT_EQ(read_text_change(text_change_value(change)), change);
  EXPECT_EQ(read_text_change(Value("plain")), (TextChange{"plain", 0}));
  // A bare string counts as 0, but an object with a negative count is refused whole rather than
  // read as 0.
  EXPECT_FALSE(read_text_change(Value(ValueObject{{"text", Value("x")}, {"eventCount", Value(-1.0)}})));
  EXPECT_FALSE(read_text_change(Value(1.0)));
}

TEST(Protocol, GradientStopsAndCornerAngles) {
  GradientLayer layer;
  // The positions go in as none, 0.6, none, 0.2, none and come out as 0, 0.6, 0.6, 0.6, 1. The
  // third falls midway between 0.6 and the raised 0.6.
  layer.stops = {{1, std::nullopt}, {2, 0.6f}, {3, std::nullopt}, {4, 0.2f}, {5, std::nullopt}};
  auto stops = gradient_stops(layer, 10, 10);
  ASSERT_EQ(stops.size(), 5u);
  // Missing ends are 0 and 1, a stop below an earlier one is raised to it,
  // and missing ones between are spread evenly.
  EXPECT_FLOAT_EQ(stops[0].second, 0);
  EXPECT_FLOAT_EQ(stops[1].second, 0.6f);
  EXPECT_FLOAT_EQ(stops[2].second, 0.6f);
  EXPECT_FLOAT_EQ(stops[3].second, 0.6f);
  EXPECT_FLOAT_EQ(stops[4].second, 1);
  layer.corner = GradientCorner::TopRight;
  // Angles are radians clockwise from straight up, so in a square box the top right corner lies at
  // π/4 and the bottom left half a turn further.
  EXPECT_NEAR(gradient_angle(layer, 100, 100), 3.14159265f / 4, 1e-5);
  layer.corner = GradientCorner::BottomLeft;
  EXPECT_NEAR(gradient_angle(layer, 100, 100), 3.14159265f * 5 / 4, 1e-5);
  layer.corner = GradientCorner::None;
  // With no corner chosen the stored angle is returned, whatever the box's proportions.
  EXPECT_FLOAT_EQ(gradient_angle(layer, 10, 90), layer.angle);
}

TEST(Protocol, StopLengthsAndAnglesBecomeFractionsOfTheLineForTheBoxSize) {
  constexpr float pi = 3.14159265f;
  struct Case {
    const char* name;
    GradientLayer layer;
    float width, height;
    float want;
  };
  auto layer = [](GradientKind kind, float angle, GradientStop middle) {
    GradientLayer l;
    l.kind = kind;
    l.angle = angle;
    l.shape = RadialShape::Circle;
    l.stops = {{1, std::nullopt}, middle, {3, std::nullopt}};
    return l;
  };
  // 25 pixels are half of a 50 pixel line and a quarter of a 100 pixel one; 29.15 is half of the
  // radius 58.31; π/2 is a quarter of a full turn. The empty box has a line of length 0 and must
  // still give 0, not a division by zero.
  const Case cases[] = {
      // Downwards the line is the box's height, to the right its width.
      {"linear down", layer(GradientKind::Linear, pi, {2, 25.0f, StopUnit::Pixels}), 100, 50, 0.5f},
      {"linear right", layer(GradientKind::Linear, pi / 2, {2, 25.0f, StopUnit::Pixels}), 100, 50, 0.25f},
      {"fraction", layer(GradientKind::Linear, pi, {2, 0.3f, StopUnit::Fraction}), 100, 50, 0.3f},
      // A farthest-corner circle centred in 100 x 60 has radius hypot(50, 30).
      {"radial", layer(GradientKind::Radial, 0, {2, 29.154759f, StopUnit::Pixels}), 100, 60, 0.5f},
      {"conic", layer(GradientKind::Conic, 0, {2, pi / 2, StopUnit::Radians}), 100, 60, 0.25f},
      {"empty box", layer(GradientKind::Linear, pi, {2, 25.0f, StopUnit::Pixels}), 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stops = gradient_stops(c.layer, c.width, c.height);
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_NEAR(stops[1].second, c.want, 1e-5);
  }
}

TEST(Protocol, RadialRadiiFollowShapeSizeAndCentre) {
  struct Case {
    RadialShape shape;
    RadialSize size;
    float cx;
    std::pair<float, float> want;
  };
  const float diagonal = std::hypot(75.0f, 30.0f);
  // At 0.25 of 100 the centre is 25 from the left side and 75 from the right, and 30 from top and
  // bottom. An ellipse through a corner keeps the proportions of its side radii and grows by √2,
  // so 25 by 30 becomes about 35.4 by 42.4.
  const Case cases[] = {
      {RadialShape::Circle, RadialSize::ClosestSide, 0.25f, {25, 25}},
      {RadialShape::Ellipse, RadialSize::ClosestSide, 0.25f, {25, 30}},
      {RadialShape::Circle, RadialSize::ClosestCorner, 0.25f, {std::hypot(25.0f, 30.0f), std::hypot(25.0f, 30.0f)}},
      {RadialShape::Ellipse, RadialSize::ClosestCorner, 0.25f, {25 * 1.4142135f, 30 * 1.4142135f}},
      {RadialShape::Circle, RadialSize::FarthestSide, 0.25f, {75, 75}},
      {RadialShape::Ellipse, RadialSize::FarthestSide, 0.25f, {75, 30}},
      {RadialShape::Circle, RadialSize::FarthestCorner, 0.25f, {diagonal, diagonal}},
      {RadialShape::Ellipse, RadialSize::FarthestCorner, 0.25f, {75 * 1.4142135f, 30 * 1.4142135f}},
      // A centre outside the box still measures positive distances.
      {RadialShape::Ellipse, RadialSize::ClosestSide, 1.5f, {50, 30}},
  };
  for (const Case& c : cases) {
    GradientLayer l;
    l.kind = GradientKind::Radial;
    l.shape = c.shape;
    l.size = c.size;
    l.center_x = c.cx;
    const auto [rx, ry] = radial_radii(l, 100, 60);
    EXPECT_NEAR(rx, c.want.first, 1e-3) << static_cast<int>(c.shape) << "/" << static_cast<int>(c.size);
    EXPECT_NEAR(ry, c.want.second, 1e-3) << static_cast<int>(c.shape) << "/" << static_cast<int>(c.size);
  }
}

}  // namespace
}  // namespace vyx


namespace vyx {
namespace {

TEST(ScrollModel, SnapResolverFollowsTheDirectionAndTheBase) {
  ScrollConfig none;
  // Without an interval, offsets or paging there is nothing to snap to, which is reported as no
  // value.
  EXPECT_FALSE(resolve_snap(none, 0, 100, 1, 200, 1000));

  ScrollConfig interval;
  interval.snap_interval = 100;  // points 0, 100, ..., 800 (largest offset 800)
  struct Case {
    float current, projected, velocity;
    float want;
  };
  // Only a velocity beyond 0.3 either way counts as a direction; at 0 the nearest point wins. In
  // the last row no point reaches 5000, so the forward velocity falls back to the largest offset,
  // 1000 − 200 = 800.
  const Case projected_cases[] = {
      {0, 149, 0, 100},    // nearest to the projection
      {0, 150, 0, 100},    // a tie keeps the earlier point
      {0, 120, 1, 200},    // moving on: the first point past the projection
      {300, 180, -1, 100}, // moving back: the last point before it
      {0, 5000, 1, 800},   // clamped into the content
  };
  for (const Case& c : projected_cases) {
    EXPECT_FLOAT_EQ(*resolve_snap(interval, c.current, c.projected, c.velocity, 200, 1000), c.want)
        << c.current << " " << c.projected << " " << c.velocity;
  }
  // Centred items shift the points; the first is clamped to 0.
  interval.snap_alignment = 1;  // shift 50: points 0, 50, 150, ...
  // 60 is 10 away from 50 and 90 away from 150.
  EXPECT_FLOAT_EQ(*resolve_snap(interval, 0, 60, 0, 200, 1000), 50);

  // Paging alone snaps from where the drag is, to the next page.
  ScrollConfig paging;
  paging.paging = true;
  // The step is the viewport, 200, and the projected offset is ignored: from 10 the first page
  // beyond 10.5 is 200, and from 390 the last page before 389.5 is 200 too.
  EXPECT_FLOAT_EQ(*resolve_snap(paging, 10, 900, 1, 200, 1000), 200);
  EXPECT_FLOAT_EQ(*resolve_snap(paging, 390, 0, -1, 200, 1000), 200);
  EXPECT_FLOAT_EQ(*resolve_snap(paging, 800, 0, 1, 200, 1000), 800);  // no next page: the end
}

TEST(ScrollModel, SnapDurationAndEasing) {
  EXPECT_EQ(snap_duration_ms(0.4f, 5), 0);
  EXPECT_EQ(snap_duration_ms(100, 0), 300);
  EXPECT_EQ(snap_duration_ms(100, -2), 300);
  // When distance and velocity agree in sign, the time is three times their ratio, kept within 180
  // to 600: 100 at 10 gives 30, raised to 180, and −1000 at −1 gives 3000, lowered to 600.
  EXPECT_FLOAT_EQ(snap_duration_ms(100, 1), 300);
  EXPECT_FLOAT_EQ(snap_duration_ms(100, 10), 180);
  EXPECT_FLOAT_EQ(snap_duration_ms(-1000, -1), 600);
  // 1 − 0.5³ = 0.875; progress outside 0 to 1 is clamped first.
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_cubic(-1), 0);
  EXPECT_FLOAT_EQ(ease_out_cubic(2), 1);
}

}  // namespace
}  // namespace vyx
