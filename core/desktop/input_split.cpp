// Splitting one scroll or text input into records the daemon accepts.
#include <unigbrk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/desktop/input_record.hpp"

namespace corvanta::desktop {
namespace {

// Both limits apply to the magnitude on each axis. Together they bound the output: 4096 / 64 gives
// at most 64 pieces for one scroll.
constexpr double kMaxScrollInput = 4096;
constexpr double kMaxScrollPiece = 64;

// Phase 1 stays on the first piece only, and 4 or 8 is held back for the last; the other pieces
// get 2. Phase 4 over three pieces gives 2, 2, 4. Any other phase is copied to every piece.
uint8_t piece_phase(uint8_t phase, size_t index, size_t count) {
  switch (phase) {
    case 1: return index == 0 ? 1 : 2;
    case 4:
    case 8: return index + 1 == count ? phase : 2;
    default: return phase;
  }
}

// Appends `cluster` to the chunks, closing the current chunk whenever the
// next unit would take it above the limit. Units are whole clusters when they
// fit a chunk, else characters (an ill-formed byte run counts as one).
void append_cluster(std::vector<std::string>& chunks, std::string& current, std::string_view cluster) {
  auto add = [&](std::string_view unit) {
    if (current.size() + unit.size() > kMaxTextChunk) chunks.push_back(std::exchange(current, {}));
    current.append(unit);
  };
  if (cluster.size() <= kMaxTextChunk) return add(cluster);
  while (!cluster.empty()) {
    size_t bad = 0;
    size_t length = utf8::sequence_length(cluster, bad);
    // Without this fallback an ill-formed run would have length 0, nothing would be removed and
    // the loop would never end.
    if (length == 0) length = bad;
    add(cluster.substr(0, length));
    cluster.remove_prefix(length);
  }
}

}  // namespace

std::expected<std::vector<input_record::Scroll>, EncodeError> split_scroll(const input_record::Scroll& scroll) {
  // The comparisons are negated rather than written with `>` so that NaN, which compares false
  // with everything, is refused too.
  if (!(std::fabs(scroll.dx) <= kMaxScrollInput) || !(std::fabs(scroll.dy) <= kMaxScrollInput)) {
    return std::unexpected("scroll");
  }
  std::vector<input_record::Scroll> pieces;
  pieces.reserve(static_cast<size_t>(std::max(std::ceil(std::fabs(scroll.dx) / kMaxScrollPiece),
                                              std::ceil(std::fabs(scroll.dy) / kMaxScrollPiece))) +
                 1);
  double rest_x = scroll.dx, rest_y = scroll.dy;
  // Runs at least once, so a zero scroll still yields a piece. A scroll of (150, -10) becomes (64,
  // -10), (64, 0), (22, 0).
  do {
    double x = std::clamp(rest_x, -kMaxScrollPiece, kMaxScrollPiece);
    double y = std::clamp(rest_y, -kMaxScrollPiece, kMaxScrollPiece);
    input_record::Scroll piece = scroll;
    piece.dx = static_cast<float>(x);
    piece.dy = static_cast<float>(y);
    pieces.push_back(piece);
    // The last piece on an axis takes the whole rest, so the difference is exactly zero and the
    // loop's `!= 0` test is reliable.
    rest_x -= x;
    rest_y -= y;
  } while (rest_x != 0 || rest_y != 0);
  // Phases wait until here because the last piece is known only once the count is.
  for (size_t i = 0; i < pieces.size(); ++i) pieces[i].phase = piece_phase(scroll.phase, i, pieces.size());
  return pieces;
}

std::expected<std::vector<std::string>, EncodeError> text_chunk_records(std::string_view text) {
  if (text.empty()) return std::unexpected("text");
  auto breaks = std::make_unique_for_overwrite<char[]>(text.size());
  u8_grapheme_breaks(reinterpret_cast<const uint8_t*>(text.data()), text.size(), breaks.get());

  std::vector<std::string> chunks;
  std::string current;
  size_t cluster_start = 0;
  // `i` runs up to the size itself so that the final cluster is closed too; the size check comes
  // first to keep `breaks[i]` in range.
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && !breaks[i]) continue;
    append_cluster(chunks, current, text.substr(cluster_start, i - cluster_start));
    cluster_start = i;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace corvanta::desktop
