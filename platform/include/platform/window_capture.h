#pragma once
// A picture of a top-level window's content as the screen shows it, for
// tests and diagnostics.
//
// Linux: read from the X server, so it works for any process's window but
// not under Wayland without Xwayland. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/native_window.h"

namespace platform {

struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // row by row, 0xRRGGBB

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// nullopt when the window is not shown (unmapped) or cannot be read.
std::optional<WindowImage> CaptureWindow(NativeWindow window);

// Writes the picture as a PNG file; false when it cannot be written.
bool SaveWindowImagePng(const WindowImage& image, const std::filesystem::path& path);

}  // namespace platform
