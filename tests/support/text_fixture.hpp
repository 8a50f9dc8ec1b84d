#pragma once
// Texts laid out with DejaVu Sans, registered as an application font in a
// private cache directory.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/text/positioned_text.hpp"
#include "host/text/text_context.hpp"
#include "host/text/text_layout.hpp"
#include "host/view/view_state.hpp"

namespace vyx::host::testing {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::vector<uint8_t> read_bytes(const std::string& path);
// The cache directory of this process (a fresh temporary one).
const std::filesystem::path& test_cache_dir();

// A context whose default family is DejaVu Sans, with the font registered.
std::unique_ptr<TextContext> dejavu_context();

// One run over the whole text.
TextContent plain_text(const std::string& text, float size = 14);
TextStyleRun run_over(uint32_t start, uint32_t end, float size = 14);

std::shared_ptr<const PositionedText> lay_out(TextContext& context, const TextContent& content, float width,
                                              std::span<const PlaceholderAlign> alignments = {});

// The middle of the glyph at a UTF-16 offset of a view's laid-out text, in
// view coordinates; none when no glyph has that offset.
std::optional<std::pair<float, float>> glyph_center(const ViewState& state, uint32_t offset);

}  // namespace vyx::host::testing
