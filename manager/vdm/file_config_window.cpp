// The window side of the window configuration: the geometry hooks that keep
// Main up to date, and the first placement of the window.
#include "tools/windowstools/windowstools.h"
#include "vdm/file_config.h"

namespace vdm {

void FileConfig::HandleWindowSizePos(platform::NativeWindow window) {
  // A hidden window (in the tray) or a minimized one keeps the geometry it
  // had when it was last shown normally.
  windowstools::HandleWindowSizePos(
      window,
      [this, window](int width, int height) {
        if (windowstools::IsWindowVisible(window) && !windowstools::IsWindowMinimize(window)) {
          Main.Width = width;
          Main.Height = height;
        }
      },
      [this, window](int left, int top) {
        if (windowstools::IsWindowVisible(window) && !windowstools::IsWindowMinimize(window)) {
          Main.Left = left;
          Main.Top = top;
        }
      },
      [this, window](int state) {
        if (windowstools::IsWindowVisible(window)) Main.Maximize = state == 1;
      });
  windowstools::SetWindowPosSize(window, Main.Left, Main.Top, Main.Width, Main.Height);
  if (Main.Maximize) windowstools::MaximizeWindow(window);
}

}  // namespace vdm
