#pragma once
// The program's icon, compiled into it: the ICO file with the images of 16,
// 24, 32, 48, 64, 96, 128 and 256 pixels (the tray icon), and the same
// images as PNG files (the window's icons). Drawn in manager/icon/arvix.svg;
// scripts/make-icon renders the files.
#include <cstdint>
#include <span>
#include <vector>

namespace icon {

// The ICO file's bytes; they live as long as the program.
std::span<const std::uint8_t> AppIconIco() noexcept;
// The PNG files, smallest first.
std::vector<std::vector<std::uint8_t>> AppIconImages();

}  // namespace icon
