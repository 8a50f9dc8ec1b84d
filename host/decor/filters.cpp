#include "host/decor/filters.hpp"

#include "host/decor/decor.hpp"
#include "vyx/style/filter_matrix.hpp"

namespace vyx::host {

int push_view_filters(GtkSnapshot* snapshot, std::span<const Filter> filters) {
  int pushes = 0;
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(filters.size()) - 1; i >= 0;) {
    const Filter& f = filters[static_cast<std::size_t>(i)];
    if (is_color_filter(f.kind)) {
      std::ptrdiff_t j = i;
      while (j > 0 && is_color_filter(filters[static_cast<std::size_t>(j - 1)].kind)) --j;
      const ColorMatrix m =
          compose_color_filters(filters.subspan(static_cast<std::size_t>(j), static_cast<std::size_t>(i - j + 1)));
      if (!is_identity(m)) {
        // graphene multiplies row vectors: its row c is column c of ours.
        float values[16];
        for (int c = 0; c < 4; ++c) {
          for (int r = 0; r < 4; ++r) values[c * 4 + r] = m[r * 5 + c];
        }
        graphene_matrix_t matrix;
        graphene_matrix_init_from_float(&matrix, values);
        graphene_vec4_t offset;
        graphene_vec4_init(&offset, m[4], m[9], m[14], m[19]);
        gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
        ++pushes;
      }
      i = j - 1;
      continue;
    }
    if (f.kind == FilterKind::Blur) {
      if (f.amount > 0) {
        gtk_snapshot_push_blur(snapshot, 2.0 * f.amount);
        ++pushes;
      }
    } else if (f.kind == FilterKind::DropShadow && (f.rgba & 0xff) != 0) {
      const GskShadow shadow{rgba_of(f.rgba), f.dx, f.dy, std::max(f.blur, 0.0f)};
      gtk_snapshot_push_shadow(snapshot, &shadow, 1);
      ++pushes;
    }
    --i;
  }
  return pushes;
}

}  // namespace vyx::host
