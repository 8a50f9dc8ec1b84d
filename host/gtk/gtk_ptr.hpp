#pragma once
// Owning pointers for the GTK and GSK values that are not GObjects (GObjects
// use corvanta::glib::ObjectPtr). Deleters live in the .cpp so this header
// stays free of the GTK headers.

#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _GskTransform GskTransform;
typedef struct _GskRenderNode GskRenderNode;
typedef struct _GdkTexture GdkTexture;

namespace vyx::host {

struct TransformUnref {
  void operator()(GskTransform* t) const;
};
struct RenderNodeUnref {
  void operator()(GskRenderNode* n) const;
};

using TransformPtr = std::unique_ptr<GskTransform, TransformUnref>;
using RenderNodePtr = std::unique_ptr<GskRenderNode, RenderNodeUnref>;

// A new reference of a node, owned by the result.
RenderNodePtr ref_render_node(GskRenderNode* node);

}  // namespace vyx::host
