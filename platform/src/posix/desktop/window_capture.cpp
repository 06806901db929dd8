// Pictures of windows, read through the X server, and their PNG files.
#include "platform/window_capture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "x11_windows.h"

namespace platform {

std::optional<WindowImage> CaptureWindow(NativeWindow window) { return desktop::x11::Capture(window); }

// Each pixel is 0x00RRGGBB, as Capture builds it, and is split into three bytes, so 0x00FF8000
// becomes FF, 80, 00. A zero or negative size returns false before anything is written.
bool SaveWindowImagePng(const WindowImage& image, const std::filesystem::path& path) {
  if (image.width <= 0 || image.height <= 0) return false;
  std::vector<guchar> rgb;
  rgb.reserve(image.pixels.size() * 3);
  for (std::uint32_t pixel : image.pixels) {
    rgb.push_back(static_cast<guchar>(pixel >> 16));
    rgb.push_back(static_cast<guchar>(pixel >> 8));
    rgb.push_back(static_cast<guchar>(pixel));
  }
  // The pixbuf borrows rgb and neither copies nor frees it, since no destroy function is given, so
  // rgb must outlive it; the unref below comes first. Rows are packed at width * 3 bytes each.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height,
                                               image.width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace platform
