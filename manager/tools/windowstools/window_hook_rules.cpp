/*
 * Keeps the maximized flag and the minimize-on-close flag and turns size, move and close
 * notifications into reports. Each report goes out through its entry point, which checks the
 * values and whether a call-back is installed.
 */
#include "tools/windowstools/window_hook_rules.h"

#include <utility>

namespace windowstools {

void WindowHookRules::SetGeometryCallbacks(SizeCallback size, PositionCallback position, MaximizeCallback maximize) {
  size_ = std::move(size);
  position_ = std::move(position);
  maximize_ = std::move(maximize);
}

void WindowHookRules::SetMinimizeOnCloseCallback(MinimizeOnCloseCallback callback) {
  minimize_on_close_callback_ = std::move(callback);
}

void WindowHookRules::SizeChanged(int width, int height, bool maximized) {
  if (maximized) {
    // Only the first maximized size change reports; a later one, e.g. 1920x1040 after 1920x1050,
    // returns without a report.
    if (maximized_ == 0) {
      maximized_ = 1;
      goWndMaximize(1);
    }
    return;
  }
  if (maximized_ == 1) {
    // Leaving the maximized state: the size that follows is the restored
    // one, which the window had before; only the state is reported.
    maximized_ = 0;
    goWndMaximize(0);
    return;
  }
  goWndSize(width, height);
}

void WindowHookRules::Moved(int left, int top) {
  if (maximized_ == 0) goWndPosition(left, top);
}

bool WindowHookRules::CloseRequested() {
  // An atomic read, since other threads may change the flag while the window thread handles the
  // close.
  if (minimize_on_close_.load() != 1) return false;
  goMinimizeOnClose();
  return true;
}

void WindowHookRules::goWndSize(int width, int height) const {
  if (width > 0 && height > 0 && size_) size_(width, height);
}

void WindowHookRules::goWndPosition(int left, int top) const {
  if (left > 0 && top > 0 && position_) position_(left, top);
}

void WindowHookRules::goWndMaximize(int state) const {
  if (maximize_) maximize_(state);
}

void WindowHookRules::goMinimizeOnClose() const {
  if (minimize_on_close_callback_) minimize_on_close_callback_();
}

}  // namespace windowstools
