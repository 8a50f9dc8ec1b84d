#pragma once
// The picture that shows one host's desktop, and the coalescing of its
// property notifications: however often the paintable changes within one
// main-loop turn, observers hear of it once, afterwards.
//
// GTK main thread only.

#include <cstdint>
#include <memory>

typedef struct _GtkPicture GtkPicture;
typedef struct _GObject GObject;

namespace corvanta::viewer {

struct PictureUnref {
  void operator()(GtkPicture* picture) const;
};
using PictureRef = std::unique_ptr<GtkPicture, PictureUnref>;

// At most one object whose notifications are frozen until the next idle turn.
struct FreezeHolder {
  GObject* frozen = nullptr;
};

struct ViewerPicture {
  PictureRef picture;
  std::shared_ptr<FreezeHolder> freeze = std::make_shared<FreezeHolder>();
  uint64_t shown_bytes = 0;  // what the texture now shown costs; 0 when empty
};

// Can shrink, content fit contain, showing nothing.
ViewerPicture new_viewer_picture();
void freeze_picture_notify(ViewerPicture& picture);
// Freeze, show nothing, account nothing.
void clear_viewer_picture(ViewerPicture& picture);

}  // namespace corvanta::viewer
