#pragma once
// The rules of the window's geometry hook, apart from any window: what a
// size change, a move and a close request report, and to whom.
//
// The hook turns the window system's notifications into four reports, each
// forwarded by its entry point to the call-back installed for it:
//  - goWndSize (width, height) and goWndPosition (left, top): only when both
//    values are greater than 0, so a window at the screen's left or top edge
//    (or beyond) is not recorded;
//  - goWndMaximize (state): always;
//  - goMinimizeOnClose: always.
// An entry point without an installed call-back does nothing.
//
// A size change of a maximized window reports maximize 1 once (when the
// maximized flag was 0); one of a window that is no longer maximized reports
// maximize 0 once (and not its size); any other size change reports the size.
// A move is reported only while the maximized flag is 0. A close request is
// swallowed, after goMinimizeOnClose, while minimize-on-close is 1.
//
// Threads: everything runs on the window thread, except SetMinimizeOnClose
// and MinimizeOnClose, which any thread may call.
#include <atomic>
#include <functional>

namespace windowstools {

using SizeCallback = std::function<void(int width, int height)>;
using PositionCallback = std::function<void(int left, int top)>;
using MaximizeCallback = std::function<void(int state)>;
using MinimizeOnCloseCallback = std::function<void()>;

class WindowHookRules {
 public:
  // The geometry call-backs of HandleWindowSizePos; replaces earlier ones.
  void SetGeometryCallbacks(SizeCallback size, PositionCallback position, MaximizeCallback maximize);
  void SetMinimizeOnCloseCallback(MinimizeOnCloseCallback callback);
  // 1: a close request hides (through the call-back) instead of closing.
  void SetMinimizeOnClose(int flag) noexcept { minimize_on_close_.store(flag != 0 ? 1 : 0); }
  int MinimizeOnClose() const noexcept { return minimize_on_close_.load(); }
  int Maximized() const noexcept { return maximized_; }

  // The window system's notifications.
  void SizeChanged(int width, int height, bool maximized);
  void Moved(int left, int top);
  // True when the request is swallowed (the window stays).
  bool CloseRequested();

  // The entry points.
  void goWndSize(int width, int height) const;
  void goWndPosition(int left, int top) const;
  void goWndMaximize(int state) const;
  void goMinimizeOnClose() const;

 private:
  SizeCallback size_;
  PositionCallback position_;
  MaximizeCallback maximize_;
  MinimizeOnCloseCallback minimize_on_close_callback_;
  std::atomic<int> minimize_on_close_{0};
  int maximized_ = 0;
};

}  // namespace windowstools
