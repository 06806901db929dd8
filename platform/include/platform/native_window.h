#pragma once
// The handle by which the window tools address a top-level window.
//
// On Linux under X11 the value is the X window id of the toplevel, so a
// handle found for another process's window (FindTopLevelWindow) works the
// same as one of this process's own windows (WebViewWindow::Window). Under a
// Wayland session there are no window ids shared between processes: the
// value of one of this process's windows is then an id private to the
// process, and windows of other processes cannot be addressed at all.
// A value of 0 means "no window".
#include <cstdint>

namespace platform {

struct NativeWindow {
  std::uintptr_t value = 0;

  explicit operator bool() const noexcept { return value != 0; }
  friend bool operator==(NativeWindow, NativeWindow) = default;
};

}  // namespace platform
