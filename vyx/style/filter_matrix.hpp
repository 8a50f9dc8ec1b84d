#pragma once
// Colour filters as 4 x 5 colour matrices (rows: output red, green, blue,
// alpha; columns: input red, green, blue, alpha, constant), as the W3C
// Filter Effects module defines them, and their composition.

#include <array>
#include <optional>
#include <span>

#include "vyx/protocol/decoration.hpp"

namespace vyx {

using ColorMatrix = std::array<float, 20>;  // row-major

ColorMatrix identity_color_matrix();
bool is_color_filter(FilterKind kind);
// None for blur and drop shadow.
std::optional<ColorMatrix> filter_color_matrix(const Filter& filter);
// The matrix that applies `first`, then `then`.
ColorMatrix compose_color_matrices(const ColorMatrix& first, const ColorMatrix& then);
// A run of colour filters as one matrix, the first of the run applied first.
// Filters that are not colour filters are left out.
ColorMatrix compose_color_filters(std::span<const Filter> run);
// Every entry within `tolerance` of the identity's.
bool is_identity(const ColorMatrix& m, float tolerance = 1e-6f);

}  // namespace vyx
