// The window tools: each operation goes to GTK for this process's windows
// and to the X server for other processes' windows.
#include "platform/window_tools.h"

#include "own_windows.h"
#include "x11_windows.h"

namespace platform {
namespace {

using desktop::WindowCommand;

// Carries out a command on this process's window on its window thread
// (queued when called from another thread), or sends it to the process that
// owns the window.
void Command(NativeWindow window, WindowCommand command) {
  // Own windows are recognised on any thread, but the GTK window is looked up again inside the
  // queued task because it may be destroyed before the task runs; a null lookup makes the command
  // do nothing.
  if (desktop::IsOwnWindow(window)) {
    desktop::RunOnWindowThread([window, command] {
      if (GtkWindow* own = desktop::FindOwnWindow(window)) desktop::ApplyWindowCommand(own, command);
    });
    return;
  }
  // A window of another process acts only if its owner handles the client message, and the result
  // of the X call is dropped, so a failure is never reported.
  desktop::x11::SendCommand(window, static_cast<long>(command));
}

// This process's GTK window when the caller may touch it, else null.
GtkWindow* OwnHere(NativeWindow window) {
  // Off the window thread this returns null even for this process's windows, so the queries below
  // then go through the X server and the setters fail.
  return desktop::OnWindowThread() ? desktop::FindOwnWindow(window) : nullptr;
}

// Always returns false so that callers can return its result directly; the message does not say
// which of the two conditions failed.
bool NotOwn(NativeWindow window, const char* operation, std::string* error) {
  if (error) *error = std::string(operation) + ": not a window of this process on its window thread";
  return false;
}

}  // namespace

void ShowTopLevelWindow(NativeWindow window) { Command(window, WindowCommand::kShow); }
void HideTopLevelWindow(NativeWindow window) { Command(window, WindowCommand::kHide); }
void MaximizeWindow(NativeWindow window) { Command(window, WindowCommand::kMaximize); }
void RestoreWindow(NativeWindow window) { Command(window, WindowCommand::kRestore); }
void MinimizeWindow(NativeWindow window) { Command(window, WindowCommand::kMinimize); }

void PostCloseWindow(NativeWindow window) {
  // Closing is posted rather than going through Command, and a window of another process gets a
  // close request instead of the private command.
  if (desktop::IsOwnWindow(window)) {
    desktop::PostToWindowThread([window] {
      if (GtkWindow* own = desktop::FindOwnWindow(window)) desktop::ApplyWindowCommand(own, WindowCommand::kClose);
    });
    return;
  }
  desktop::x11::RequestClose(window);
}

void BringWindowToForeground(NativeWindow window) {
  // Own windows come forward through the private command; any other window is activated through
  // the window manager.
  if (desktop::IsOwnWindow(window))
    Command(window, WindowCommand::kForeground);
  else
    desktop::x11::Activate(window);
}

bool IsTopLevelWindowVisible(NativeWindow window) {
  if (GtkWindow* own = OwnHere(window)) return gtk_widget_get_visible(GTK_WIDGET(own));
  // value_or(false) turns a missing X server or an unreadable window into false.
  return desktop::x11::Shown(window).value_or(false);
}

bool IsWindowMinimized(NativeWindow window) {
  if (GtkWindow* own = OwnHere(window)) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(own));
    // Before the widget is realised there is no GDK window, and the answer is false.
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return desktop::x11::Minimized(window).value_or(false);
}

bool IsWindowMaximized(NativeWindow window) {
  if (GtkWindow* own = OwnHere(window)) return gtk_window_is_maximized(own);
  return desktop::x11::Maximized(window).value_or(false);
}

std::optional<std::string> WindowTitle(NativeWindow window) {
  if (GtkWindow* own = OwnHere(window)) {
    const char* title = gtk_window_get_title(own);
    // A window without a title gives an empty string, not nullopt.
    return std::string(title ? title : "");
  }
  return desktop::x11::Title(window);
}

bool SetWindowIcon(NativeWindow window, const std::vector<std::vector<std::uint8_t>>& images) {
  GtkWindow* own = OwnHere(window);
  if (!own) return false;
  GList* icons = nullptr;
  // Files that fail to decode are skipped. The list holds one reference per pixbuf, which
  // g_list_free_full drops after GTK has been given the list; if nothing decodes, the icon stays
  // as it was and false is returned.
  for (const auto& file : images)
    if (GdkPixbuf* pixbuf = desktop::DecodeImage(file)) icons = g_list_append(icons, pixbuf);
  const bool any = icons != nullptr;
  if (any) gtk_window_set_icon_list(own, icons);
  g_list_free_full(icons, g_object_unref);
  return any;
}

bool SetWindowPosSize(NativeWindow window, int left, int top, int width, int height, std::string* error) {
  GtkWindow* own = OwnHere(window);
  if (!own) return NotOwn(window, "set_window_pos", error);
  // A negative value means leave it: both coordinates must be non-negative to move, and both sizes
  // to resize, with zero raised to 1. Width 0 and height 5 resize to 1 by 5, while height -1 skips
  // the resize.
  if (left >= 0 && top >= 0) gtk_window_move(own, left, top);
  if (width >= 0 && height >= 0) gtk_window_resize(own, width > 0 ? width : 1, height > 0 ? height : 1);
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(own))) gdk_window_raise(gdk_window);
  return true;
}

std::optional<WindowRect> WindowGeometry(NativeWindow window) {
  GtkWindow* own = OwnHere(window);
  if (!own) return std::nullopt;
  WindowRect rect;
  gtk_window_get_position(own, &rect.left, &rect.top);
  gtk_window_get_size(own, &rect.width, &rect.height);
  return rect;
}

bool SetWindowHook(NativeWindow window, WindowHook hook, std::string* error) {
  // The short-circuit means SetOwnWindowHook is called only on the window thread.
  if (!OwnHere(window) || !desktop::SetOwnWindowHook(window, std::move(hook))) return NotOwn(window, "hook", error);
  return true;
}

std::optional<NativeWindow> FindTopLevelWindow(const std::string& title) {
  if (auto found = desktop::x11::FindByTitle(title)) return found;
  // Without an X server only this process's windows can be seen.
  if (!desktop::OnWindowThread()) return std::nullopt;
  // The X search runs first even for own windows, so this loop is reached only when that search
  // found nothing.
  for (NativeWindow own : desktop::OwnWindows())
    if (WindowTitle(own) == title) return own;
  return std::nullopt;
}

// There is no GTK fallback, so without an X server this is nullopt.
std::optional<NativeWindow> ForegroundWindow() { return desktop::x11::ActiveWindow(); }

}  // namespace platform
