/*
 * Checks view_transform by mapping points through its result, and checks the defaults and override
 * slots of a fresh view state. Each transform case is a table row that make_state turns into a
 * view state; a row without mappings expects a null transform. Comparing points rather than
 * matrices lets a row be worked out by hand.
 */
#include "host/view/view_state.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <initializer_list>

namespace vyx::host {
namespace {

// A point in the view's own coordinates and where the transform should take it.
struct Mapping {
  graphene_point_t from;
  graphene_point_t to;
};

// Rows fill the fields by position, so a new field belongs at the end with a default, or the
// existing rows shift.
struct TransformCase {
  const char* name;
  float width;
  float height;
  std::initializer_list<TransformEntry> entries;
  OriginValue origin_x = {};
  OriginValue origin_y = {};
  std::optional<AnimationRecord> animation = std::nullopt;
  std::optional<std::pair<int, float>> override_slot = std::nullopt;
  // Empty: no transform expected.
  std::initializer_list<Mapping> mappings = {};
};

// The id 7 is arbitrary: view_transform does not read it.
ViewState make_state(const TransformCase& c) {
  ViewState s = new_view_state(7, ViewKind::Plain);
  s.frame = {0, 0, c.width, c.height};
  ViewStyle& style = s.style.edit();
  style.origin_x = c.origin_x;
  style.origin_y = c.origin_y;
  // The count doubles as the write index, so it ends up equal to the number of entries.
  for (const TransformEntry& e : c.entries) style.transforms[style.transform_count++] = e;
  s.animation = c.animation;
  if (c.override_slot) s.overrides.set(c.override_slot->first, AnimatedValue::number(c.override_slot->second));
  return s;
}

TEST(ViewTransform, ComposesAboutTheOriginInOrder) {
  using K = TransformKind;
  // Worked through for "animation after the list" on a 100 by 40 view: (0, 0) is (-50, -20) from
  // the centre, scale 2 makes it (-100, -40), the offset adds 0.5 * 40 = 20 down, the entry adds
  // 10 across, and adding the centre back gives (-40, 0).
  const AnimationRecord grow_and_drop{.rotation = 0, .scale = 2, .offset_factor = 0.5f, .opacity = 1};
  const TransformCase cases[] = {
      {"rotation about a 50% origin", 100, 40, {{90, K::Rotate}}, {}, {}, {}, {},
       {{{0, 0}, {70, -30}}, {{50, 20}, {50, 20}}}},
      {"empty list with an override set", 100, 40, {}, {}, {}, {}, std::pair{2, 3.0f}},
      {"neutral entries", 100, 40, {{1, K::Scale}, {0, K::TranslateX}, {1, K::ScaleY}, {0, K::Rotate}}},
      {"neutral entries with an override", 100, 40, {{1, K::Scale}}, {}, {}, {}, std::pair{2, 2.0f},
       {{{0, 0}, {-50, -20}}}},
      {"neutral entries with an animation", 100, 40, {{0, K::TranslateX}}, {}, {}, grow_and_drop, {},
       {{{0, 0}, {-50, 0}}}},
      {"animation after the list", 100, 40, {{10, K::TranslateX}}, {}, {}, grow_and_drop, {},
       {{{0, 0}, {-40, 0}}}},
      {"perspective of 0 is skipped", 100, 40, {{0, K::Perspective}, {5, K::TranslateX}}, {}, {}, {}, {},
       {{{0, 0}, {5, 0}}, {{3, 4}, {8, 4}}}},
      {"16-point origin units", 100, 40, {{180, K::Rotate}}, {OriginUnit::Rem, 2}, {OriginUnit::Points, 0}, {}, {},
       {{{0, 0}, {64, 0}}}},
      {"fraction of the width", 200, 40, {{0.5f, K::TranslateXFraction}}, {}, {}, {}, {}, {{{0, 0}, {100, 0}}}},
      {"fraction of the height", 200, 40, {{-0.25f, K::TranslateYFraction}}, {}, {}, {}, {}, {{{0, 0}, {0, -10}}}},
      {"skew x", 100, 40, {{45, K::SkewX}}, {OriginUnit::Points, 0}, {OriginUnit::Points, 0}, {}, {},
       {{{0, 10}, {10, 10}}}},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    TransformPtr t = view_transform(make_state(c));
    if (c.mappings.size() == 0) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    // An assertion, not an expectation, because the mappings below need a transform to work on.
    ASSERT_NE(t, nullptr);
    for (const Mapping& m : c.mappings) {
      graphene_point_t out;
      gsk_transform_transform_point(t.get(), &m.from, &out);
      EXPECT_NEAR(out.x, m.to.x, 1e-3);
      EXPECT_NEAR(out.y, m.to.y, 1e-3);
    }
  }
}

// The scroll state exists just for the scroll container; a text view must come up without one.
TEST(ViewState, FreshStateDefaults) {
  ViewState plain = new_view_state(4, ViewKind::Text);
  EXPECT_EQ(plain.node_id, 4u);
  EXPECT_EQ(plain.kind, ViewKind::Text);
  EXPECT_EQ(plain.transition_opacity, 1.0f);
  EXPECT_EQ(plain.frame, Rect{});
  EXPECT_FALSE(plain.animation);
  EXPECT_FALSE(plain.scroll);
  ViewState scroll = new_view_state(5, ViewKind::ScrollContainer);
  ASSERT_TRUE(scroll.scroll);
  EXPECT_EQ(scroll.scroll->phase(), ScrollPhase::Idle);
}

// Slot 1 lies before the transform slots, and the colour must come back with its 32 bits
// unchanged.
TEST(ViewState, OverrideSlotsKeepColours) {
  ViewState s = new_view_state(1, ViewKind::Plain);
  s.overrides.set(1, AnimatedValue::color(0xFF8040FF));
  EXPECT_EQ(s.overrides[1]->as_color(), 0xFF8040FFu);
}

}  // namespace
}  // namespace vyx::host
