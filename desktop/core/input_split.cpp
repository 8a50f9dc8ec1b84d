// Splitting one scroll or text input into records the daemon accepts.
#include <pango/pango.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/utf8.hpp"
#include "desktop/core/input_record.hpp"

namespace corvanta::desktop {
namespace {

constexpr double kMaxScrollInput = 4096;
constexpr double kMaxScrollPiece = 64;

uint8_t piece_phase(uint8_t phase, size_t index, size_t count) {
  switch (phase) {
    case input_phase::Begin: return index == 0 ? input_phase::Begin : input_phase::Update;
    case input_phase::End:
    case input_phase::Cancel: return index + 1 == count ? phase : uint8_t{input_phase::Update};
    default: return phase;
  }
}

// Chunks are consecutive slices of the text, so only their bounds are kept
// until a chunk closes.
class ChunkCutter {
 public:
  ChunkCutter(std::string_view text, std::vector<std::string>& chunks) : text_(text), chunks_(chunks) {}

  // Adds the cluster that ends at `end`: whole when it fits a chunk, else
  // character by character (an ill-formed byte run counts as one character).
  void add_cluster(size_t end) {
    if (end - chunk_end_ <= kMaxTextChunk) return add_unit(end);
    while (chunk_end_ < end) {
      size_t bad = 0;
      size_t length = utf8::sequence_length(text_.substr(chunk_end_, end - chunk_end_), bad);
      add_unit(chunk_end_ + (length == 0 ? bad : length));
    }
  }
  void finish() {
    if (chunk_end_ > chunk_start_) close();
  }

 private:
  void add_unit(size_t end) {
    if (end - chunk_start_ > kMaxTextChunk) close();
    chunk_end_ = end;
  }
  void close() {
    chunks_.emplace_back(text_.substr(chunk_start_, chunk_end_ - chunk_start_));
    chunk_start_ = chunk_end_;
  }

  std::string_view text_;
  std::vector<std::string>& chunks_;
  size_t chunk_start_ = 0;
  size_t chunk_end_ = 0;
};

// Whether a grapheme cluster starts at each byte offset of the text, by the
// Unicode boundary rules Pango applies to cursor positions. Pango takes only
// well-formed text: each ill-formed byte run stands for one U+FFFD, and a NUL
// for U+0001 (both control characters, so the boundaries stay the same).
std::vector<bool> cluster_starts(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  std::vector<size_t> char_offsets;
  char_offsets.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(text.substr(at), bad);
    char_offsets.push_back(at);
    if (length == 0) {
      utf8::append(valid, U'\uFFFD');
    } else if (text[at] == '\0') {
      valid += '\x01';
    } else {
      valid.append(text.substr(at, length));
    }
    at += length == 0 ? bad : length;
  }
  std::vector<PangoLogAttr> attrs(char_offsets.size() + 1);
  pango_default_break(valid.data(), static_cast<int>(valid.size()), nullptr, attrs.data(),
                      static_cast<int>(attrs.size()));
  std::vector<bool> starts(text.size() + 1, false);
  for (size_t k = 0; k < char_offsets.size(); ++k) starts[char_offsets[k]] = attrs[k].is_cursor_position;
  starts[text.size()] = true;
  return starts;
}

}  // namespace

Expected<std::vector<input_record::Scroll>, EncodeError> split_scroll(const input_record::Scroll& scroll) {
  if (!(std::fabs(scroll.dx) <= kMaxScrollInput) || !(std::fabs(scroll.dy) <= kMaxScrollInput)) {
    return std::unexpected("scroll");
  }
  std::vector<input_record::Scroll> pieces;
  pieces.reserve(static_cast<size_t>(std::max(std::ceil(std::fabs(scroll.dx) / kMaxScrollPiece),
                                              std::ceil(std::fabs(scroll.dy) / kMaxScrollPiece))) +
                 1);
  double rest_x = scroll.dx, rest_y = scroll.dy;
  do {
    double x = std::clamp(rest_x, -kMaxScrollPiece, kMaxScrollPiece);
    double y = std::clamp(rest_y, -kMaxScrollPiece, kMaxScrollPiece);
    input_record::Scroll piece = scroll;
    piece.dx = static_cast<float>(x);
    piece.dy = static_cast<float>(y);
    pieces.push_back(piece);
    rest_x -= x;
    rest_y -= y;
  } while (rest_x != 0 || rest_y != 0);
  for (size_t i = 0; i < pieces.size(); ++i) pieces[i].phase = piece_phase(scroll.phase, i, pieces.size());
  return pieces;
}

Expected<std::vector<std::string>, EncodeError> text_chunk_records(std::string_view text) {
  if (text.empty()) return std::unexpected("text");
  const std::vector<bool> starts = cluster_starts(text);

  std::vector<std::string> chunks;
  chunks.reserve(text.size() / kMaxTextChunk + 1);
  ChunkCutter cutter(text, chunks);
  for (size_t i = 1; i <= text.size(); ++i) {
    if (starts[i]) cutter.add_cluster(i);
  }
  cutter.finish();
  return chunks;
}

}  // namespace corvanta::desktop
