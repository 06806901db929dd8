#pragma once
// This process's top-level windows, as the window kit and the window tools
// share them: the registry from handle to GTK window, the window thread, and
// the handlers that turn GTK's signals into the window hook's calls.
//
// Internal to the desktop part of the platform layer; includes GTK.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/native_window.h"
#include "platform/window_tools.h"

namespace platform::desktop {

// Requests a window obeys, from this process or, through the X server,
// from another one (window_commands below).
enum class WindowCommand : long {
  kShow = 1,
  kHide = 2,
  kMaximize = 3,
  kRestore = 4,
  kMinimize = 5,
  kForeground = 6,
  kClose = 7,
};
// Carries out `command` on one of this process's windows. Window thread.
void ApplyWindowCommand(GtkWindow* window, WindowCommand command);
// Name of the X client message that carries a WindowCommand to a window of
// this kit in another process (data.l[0] is the command).
inline constexpr const char* kWindowCommandAtom = "_ARVIX_WINDOW_COMMAND";

// Opens the display and fixes the calling thread as the process's window
// thread on the first call; later calls succeed only on that thread. False
// with `error` set when there is no display or the thread is another.
bool EnsureWindowThread(std::string* error);
bool OnWindowThread();

// Runs `task` on the window thread: at once when called there, otherwise
// queued onto the window thread's main context.
void RunOnWindowThread(std::function<void()> task);
// Always queues, also from the window thread (a "posted" request).
void PostToWindowThread(std::function<void()> task);

// Registers a realized top-level window and connects its signals; returns
// its handle. `closed` runs on the window thread when a close request was
// not kept by the hook (the window is then hidden, not destroyed).
// Window thread only.
NativeWindow RegisterOwnWindow(GtkWindow* window, std::function<void()> closed);
// Forgets the window before it is destroyed. Window thread only.
void UnregisterOwnWindow(NativeWindow handle);

// The GTK window behind a handle of this process, or null. Window thread
// only (the window may be destroyed on it at any time).
GtkWindow* FindOwnWindow(NativeWindow handle);
// Whether the handle names one of this process's windows. Any thread.
bool IsOwnWindow(NativeWindow handle);
// Decodes an image file (PNG, ICO, ...; any format gdk-pixbuf reads).
// Returns a new reference, or null when it cannot be decoded.
GdkPixbuf* DecodeImage(const std::vector<std::uint8_t>& file);

// The handles of this process's windows. Any thread.
std::vector<NativeWindow> OwnWindows();
// Installs the hook of a window of this process. Window thread only.
bool SetOwnWindowHook(NativeWindow handle, WindowHook hook);

}  // namespace platform::desktop
