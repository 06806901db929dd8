#pragma once
// Windows of any process reached through the X server on a connection of
// its own, so that these calls are safe from any thread and never disturb
// GTK's connection. Every function does nothing (nullopt, false) when the
// session has no X server (Wayland without Xwayland, no display).
//
// Internal to the desktop part of the platform layer; includes no GTK.
#include <optional>
#include <string>

#include "platform/native_window.h"
#include "platform/window_capture.h"

namespace platform::desktop::x11 {

// The first top-level window titled `title`: the window manager's client
// list first, then the root window's children (hidden windows, or no window
// manager).
std::optional<NativeWindow> FindByTitle(const std::string& title);
std::optional<std::string> Title(NativeWindow window);

// Sends a window command (own_windows.h's WindowCommand) as a client
// message; a window of this kit in its process carries it out.
bool SendCommand(NativeWindow window, long command);
// Asks the window manager to activate the window (_NET_ACTIVE_WINDOW), or
// raises and focuses it when no window manager offers that.
bool Activate(NativeWindow window);
// Asks the window manager to close the window, or sends it WM_DELETE_WINDOW.
bool RequestClose(NativeWindow window);

std::optional<bool> Shown(NativeWindow window);
std::optional<bool> Minimized(NativeWindow window);
std::optional<bool> Maximized(NativeWindow window);
std::optional<NativeWindow> ActiveWindow();

std::optional<WindowImage> Capture(NativeWindow window);

}  // namespace platform::desktop::x11
