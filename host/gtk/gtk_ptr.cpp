/*
 * Passes the owning pointers' clean-up on to GSK's unref calls and takes an extra reference to a
 * borrowed node.
 */
#include "host/gtk/gtk_ptr.hpp"

#include <gtk/gtk.h>

namespace vyx::host {

void TransformUnref::operator()(GskTransform* t) const { gsk_transform_unref(t); }
void RenderNodeUnref::operator()(GskRenderNode* n) const { gsk_render_node_unref(n); }

RenderNodePtr ref_render_node(GskRenderNode* node) { return RenderNodePtr(node ? gsk_render_node_ref(node) : nullptr); }

}  // namespace vyx::host
