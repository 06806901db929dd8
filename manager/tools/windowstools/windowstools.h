#pragma once
// The window tools: operations on the manager's window (show, hide, state,
// geometry, icon), the geometry hook, and finding a window by its title.
// Every window argument is the native handle of webview::Window::Window().
//
// Threads: ShowWindow, HideWindow, CloseWindow and SetForegroundWindow may
// be called from any thread (they are queued onto the window thread and take
// effect there); SetMinimizeOnClose from any thread; everything else belongs
// to the window thread.
//
// Failures: operations on a handle that names no window do nothing. The
// failures of SetWindowPosSize and HandleWindowSizePos go to the standard
// error log after "set_window_pos Error:" and "HandleWindowSizePos Error:";
// the program goes on.
//
// The hook state is process-wide (one window per process): the three
// geometry call-backs of HandleWindowSizePos, the minimize-on-close
// call-back and flag, and the maximized flag.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/native_window.h"
#include "tools/errors.h"
#include "tools/windowstools/window_hook_rules.h"

namespace windowstools {

void ShowWindow(platform::NativeWindow window);
void HideWindow(platform::NativeWindow window);
// Shows the window maximized.
void MaximizeWindow(platform::NativeWindow window);
// Shows the window normally, from minimized or maximized.
void RestoreWindow(platform::NativeWindow window);
// Posts a close request (asynchronous); the hook may keep the window.
void CloseWindow(platform::NativeWindow window);
void SetForegroundWindow(platform::NativeWindow window);
bool IsWindowVisible(platform::NativeWindow window);
bool IsWindowMinimize(platform::NativeWindow window);
// Sets the window's icons to the program's icon (every size).
void SetWindowIcon(platform::NativeWindow window);
// Moves and resizes in one request and raises the window; a negative left
// or top skips the move, a negative width or height the resize.
void SetWindowPosSize(platform::NativeWindow window, int left, int top, int width, int height);
// Installs the geometry hook on the window and remembers the call-backs.
void HandleWindowSizePos(platform::NativeWindow window, SizeCallback size, PositionCallback position,
                         MaximizeCallback maximize);
// The first top-level window whose title equals `title`; the error "No
// window with title '<title>' found" when there is none.
std::pair<platform::NativeWindow, errors::Error> FindWindow(const std::string& title);

// Minimize-on-close: while 1 the window's close request calls the
// minimize-on-close call-back and the window stays.
void SetMinimizeOnClose(int flag);
void SetMinimizeOnCloseCallback(MinimizeOnCloseCallback callback);

// Grants the login session's user the generic rights in `access` on the
// folder `path`, inherited by the sub-folders and files (platform/
// folder_access.h); the error says what failed.
errors::Error Add_DACL_CurrentUser(const std::string& path, std::uint32_t access);

// The process-wide hook state (for the program's own tests of the rules).
WindowHookRules& HookRules();

}  // namespace windowstools
