#pragma once
// The animation evaluator: advances a view's animation record by one frame,
// sets up exits, and answers which transition a style or text change asks
// for. A host may replace it (tests script the transitions).

#include <cstdint>
#include <optional>

#include "vyx/animation/animation_record.hpp"
#include "vyx/protocol/text.hpp"
#include "vyx/protocol/view.hpp"

namespace vyx {

struct StepFlags {
  bool exit_finished = false;
  bool size_changed = false;
  bool all_done = false;
};

// Kinds 0 and 1 start a transition of their own; 2 and above only adjust one
// that already runs.
struct TextTransition {
  uint8_t kind = 0;
  ValueTrack track;
};

class AnimationEvaluator {
 public:
  virtual ~AnimationEvaluator() = default;

  // Advances every running track to `now_ms`, writing the frame track's
  // value into `frame` and the other tracks' values into the record.
  virtual StepFlags step(AnimationRecord& record, Rect& frame, const Style& style, double now_ms);

  // Starts the record's exit with the delete transition.
  virtual void begin_exit(AnimationRecord& record, const LayoutTransitionSpec& spec);

  // The transition between two styles of a view, if its styles declare one.
  virtual std::optional<ValueTrack> style_transition(const Style& previous, const Style& current, bool reduce_motion);
  virtual void put_style_transition(AnimationRecord& record, const ValueTrack& transition);
  virtual void clear_style_transition(AnimationRecord& record);

  // The transition between two texts of a view, if its style declares one.
  virtual std::optional<TextTransition> text_transition(const TextContent& previous, const TextContent& next,
                                                        const Style& style, bool reduce_motion);
  virtual void put_text_transition(AnimationRecord& record, const TextTransition& transition);
};

}  // namespace vyx
