// draw_3D_frame: the raised and sunken outlines of the desktop dialogs, on a character canvas.
#include "support/dialog_logic.h"
#include "support/orvicmn.h"

void draw_3D_frame(OrviCanvas* canvas, const OrviRect* rect, int thickness, int raised) {
  if (canvas == nullptr || rect == nullptr || canvas->cells == nullptr) return;
  const unsigned char light = raised ? kCanvasHighlight : kCanvasShadow;
  const unsigned char dark = raised ? kCanvasShadow : kCanvasHighlight;
  auto put = [&](int x, int y, unsigned char c) {
    if (x >= 0 && y >= 0 && x < canvas->width && y < canvas->height)
      canvas->cells[size_t(y) * size_t(canvas->width) + size_t(x)] = c;
  };
  OrviRect r = *rect;
  for (int i = 0; i < thickness && r.left < r.right && r.top < r.bottom; ++i) {
    // Bottom and right first, so that the top-left corner cells belong to the light edges and the
    // bottom-right ones to the dark edges, as nested outlines on the desktop look.
    for (int x = r.left; x < r.right; ++x) put(x, r.bottom - 1, dark);
    for (int y = r.top; y < r.bottom; ++y) put(r.right - 1, y, dark);
    for (int x = r.left; x < r.right - 1; ++x) put(x, r.top, light);
    for (int y = r.top; y < r.bottom - 1; ++y) put(r.left, y, light);
    ++r.left;
    ++r.top;
    --r.right;
    --r.bottom;
  }
}
