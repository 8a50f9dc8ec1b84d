#pragma once
// What a viewer picture shows of its decoded frames, sized as the frame.
//
// Where GL draws the window it draws the frame's texture, as GTK draws any
// texture. Where cairo draws it (no GL), GTK would copy the whole frame into
// a new surface on every frame, premultiplying each pixel on the way, and
// scale it with cairo's "good" filter, which is costly at most sizes. The
// frame is opaque, so its BGRA rows already are a cairo RGB24 picture: the
// drawing is recorded and the rows are scaled bilinearly, straight into the
// window, when it is rendered.
//
// GTK main thread only.

#include "desktop/platform/decoder/frame_texture.hpp"

typedef struct _GtkPicture GtkPicture;

namespace corvanta::viewer {

// Shows the frame in the picture. A picture showing a frame already keeps
// its paintable, which takes the new frame and asks for a redraw only (a
// new paintable would have the whole window laid out again on every frame);
// it asks for a new layout too when the frame's size changed. Nothing
// happens when the texture is missing.
void show_frame(GtkPicture* picture, FrameTexture frame);

}  // namespace corvanta::viewer
