#include "vyx/gesture/gesture_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyx {
namespace {

TEST(GestureValues, GesturesStartFromTheBoundValues) {
  LayoutTree tree;
  GestureValues values;
  PointerBinding bound{.translate_x = 1, .translate_y = 2, .scale = 3, .rotation = 4};
  tree.set_animated_value(1, 40);
  tree.set_animated_value(3, 2);
  tree.drive(3, {.node = 9, .kind = 4, .slot = 0});

  // Unset values start from the neutral base.
  EXPECT_EQ(values.take_scale_base(tree, 9, bound), 2);
  EXPECT_EQ(values.take_rotation_base(tree, 9, bound), 0);
  values.set_scale(tree, 9, bound, 1.5f);
  values.set_rotation(tree, 9, bound, 30);
  EXPECT_EQ(tree.animated_value(3), 3.0f);
  EXPECT_EQ(tree.animated_value(4), 30.0f);
  // The scale drives node 9, which the layout pass picks up.
  EXPECT_FALSE(tree.take_changed().of(9).empty());

  values.start_pan(tree, 9, bound);
  values.update_pan(tree, 9, bound, 5, -7);
  values.update_pan(tree, 9, bound, 10, -3);  // from the base, not cumulative
  EXPECT_EQ(GestureValues::bound_translation(tree, bound), (std::pair{std::optional(50.0f), std::optional(-3.0f)}));

  // Unbound axes and channels are left alone and read back as absent.
  PointerBinding only_y{.translate_y = 5};
  values.start_pan(tree, 8, only_y);
  values.update_pan(tree, 8, only_y, 12, 6);
  values.set_scale(tree, 8, only_y, 4);
  EXPECT_EQ(GestureValues::bound_translation(tree, only_y), (std::pair{std::optional<float>(), std::optional(6.0f)}));
  EXPECT_EQ(tree.animated_value(1), 50.0f);
}

TEST(GestureValues, PanActivationRule) {
  std::vector<std::string> lines;
  set_gesture_debug_log([&](const std::string& line) { lines.push_back(line); });
  using A = PanActivationAnswer;
  struct Case {
    PanActivation settings;
    float dx, dy;
    A answer;
  };
  const Case cases[] = {
      {{}, 6, 8, A::Undecided},  // exactly 10 px
      {{}, 7, 8, A::Activate},
      {{.activation_x = 20}, 0, 50, A::Undecided},  // only the set axis counts
      {{.activation_x = 20}, -21, 0, A::Activate},
      {{.activation_y = 5, .failure_x = 3}, 4, 30, A::Fail},  // failure first
      {{.activation_y = 5, .failure_x = 3}, 3, 6, A::Activate},
      {{.failure_y = 2}, 0, 3, A::Fail},
      {{.failure_y = 2}, 11, 0, A::Activate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_pan_activation(c.settings, 7, c.dx, c.dy), c.answer) << c.dx << "," << c.dy;
  }
  set_gesture_debug_log({});
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "panActivation of 7 activated");
}

}  // namespace
}  // namespace vyx
