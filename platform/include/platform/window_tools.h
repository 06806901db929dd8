#pragma once
// Operations on top-level windows: show, hide, state, geometry, icon, the
// geometry hook, and finding and raising a window by its title.
//
// Threads: ShowTopLevelWindow, HideTopLevelWindow, PostCloseWindow and
// BringWindowToForeground may be called from any thread; on one of this
// process's windows called from another thread they are queued onto the
// window thread and take effect there (asynchronously). Every other
// operation on one of this process's windows belongs to its window thread.
// Operations on another process's window may be called from any thread.
//
// Linux: this process's windows are GTK windows (webview.h). Under X11
// another process's window is reached through the X server: it is found by
// its _NET_WM_NAME (or WM_NAME) among the window manager's _NET_CLIENT_LIST
// and, for windows that are hidden or when no window manager runs, among the
// root window's children; it is raised with a _NET_ACTIVE_WINDOW request
// (XRaiseWindow and focus when no window manager offers that request). A
// window of this kit in another process also obeys ShowTopLevelWindow and
// RestoreWindow sent from here, so a hidden window can be shown again.
// Under Wayland only this process's own windows can be addressed:
// FindTopLevelWindow finds only those, and Wayland lets no program move its
// windows or raise itself, so SetWindowPosSize moves nothing (it still
// resizes) and BringWindowToForeground only asks the compositor for
// attention.
//
// Failures: operations on a handle that names no window do nothing and
// return false where they return a value; texts for the log are set where an
// `error` argument exists. Nothing throws.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_window.h"

namespace platform {

void ShowTopLevelWindow(NativeWindow window);
void HideTopLevelWindow(NativeWindow window);
// Shows the window maximized.
void MaximizeWindow(NativeWindow window);
// Shows the window in its normal state, from minimized or maximized.
void RestoreWindow(NativeWindow window);
// Minimizes (iconifies) the window.
void MinimizeWindow(NativeWindow window);
// Posts a close request, as the window's close button does; the window's
// hook may keep the window (WindowHook::close_requested). Asynchronous.
void PostCloseWindow(NativeWindow window);
void BringWindowToForeground(NativeWindow window);

bool IsTopLevelWindowVisible(NativeWindow window);
bool IsWindowMinimized(NativeWindow window);
bool IsWindowMaximized(NativeWindow window);

// The title as the window system shows it; nullopt when the window is gone.
std::optional<std::string> WindowTitle(NativeWindow window);

// Sets the window's icons from encoded image files (PNG, ICO, or any format
// the image loader knows), one per size; the window system picks the size it
// needs. Images that cannot be decoded are skipped; false when none could.
bool SetWindowIcon(NativeWindow window, const std::vector<std::vector<std::uint8_t>>& images);

// Moves and resizes the window in one request and raises it; a negative
// `left` or `top` skips the move, a negative `width` or `height` skips the
// resize. Sizes are those of the window's content, positions those of its
// outer frame. False with `error` set when the window is not one of this
// process's windows.
bool SetWindowPosSize(NativeWindow window, int left, int top, int width, int height,
                      std::string* error = nullptr);

struct WindowRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
// The window's outer position and content size as last reported by the
// window system; nullopt for a window that is not one of this process's.
std::optional<WindowRect> WindowGeometry(NativeWindow window);

// Notifications of one of this process's windows, called on its window
// thread. Any member may be empty.
struct WindowHook {
  // The content size or the state changed: sizes in pixels, and whether the
  // window is now maximized or minimized.
  std::function<void(int width, int height, bool maximized, bool minimized)> size_changed;
  // The window's outer frame moved to (left, top).
  std::function<void(int left, int top)> moved;
  // The user or PostCloseWindow asked to close the window. Return true to
  // keep it (the request is swallowed); false lets it close, which ends the
  // window's Run. Without this member every close request closes.
  std::function<bool()> close_requested;
};
// Installs `hook` on one of this process's windows, replacing an earlier
// one. False with `error` set for any other window.
bool SetWindowHook(NativeWindow window, WindowHook hook, std::string* error = nullptr);

// The first top-level window of any process whose title equals `title`
// exactly (see above for where it is looked for).
std::optional<NativeWindow> FindTopLevelWindow(const std::string& title);

// The window that has the keyboard focus (the window manager's active
// window); nullopt when none is known.
std::optional<NativeWindow> ForegroundWindow();

}  // namespace platform
