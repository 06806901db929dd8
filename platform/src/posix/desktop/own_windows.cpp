// This process's top-level windows: the window thread, the handle registry,
// and the GTK signal handlers behind the window hook.
#include "own_windows.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::desktop {
namespace {

// One record per registered window. Width and height start at -1 and left and top at INT_MIN, so
// the first configure event always counts as a change and reports both size and position.
struct Entry {
  GtkWindow* window = nullptr;
  GdkWindow* filtered = nullptr;  // the GDK window our client-message filter sits on
  std::function<void()> closed;
  WindowHook hook;
  int width = -1;
  int height = -1;
  int left = INT_MIN;
  int top = INT_MIN;
  bool maximized = false;
  bool minimized = false;
};

// Guards registry and next_private_handle. FindEntry hands out the Entry pointer after unlocking,
// so the pointer stays valid only until UnregisterOwnWindow erases the entry.
std::mutex registry_mutex;
std::map<std::uintptr_t, std::unique_ptr<Entry>> registry;  // by handle value
std::uintptr_t next_private_handle = 1;                      // Wayland: ids private to the process

// The first caller's thread becomes the window thread even when gtk_init_check fails.
std::once_flag display_once;
bool display_open = false;
std::thread::id window_thread;

Entry* FindEntry(NativeWindow handle) {
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(handle.value);
  return it == registry.end() ? nullptr : it->second.get();
}

void ReportSize(Entry& e) {
  if (e.hook.size_changed) e.hook.size_changed(e.width, e.height, e.maximized, e.minimized);
}

// Connected before GTK's own handler, which stops the emission. GDK has
// already taken the new size from the event, so the window reports it.
gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  // `data` is the Entry connected in RegisterOwnWindow; it outlives every call, because
  // UnregisterOwnWindow disconnects the handlers before the Entry is freed.
  auto& e = *static_cast<Entry*>(data);
  int width = 0, height = 0, left = 0, top = 0;
  gtk_window_get_size(e.window, &width, &height);
  gtk_window_get_position(e.window, &left, &top);
  // Only changes are reported. For example, an 800x600 window moved from (0,0) to (10,0) calls
  // moved only, not size_changed.
  if (width != e.width || height != e.height) {
    e.width = width;
    e.height = height;
    ReportSize(e);
  }
  if (left != e.left || top != e.top) {
    e.left = left;
    e.top = top;
    if (e.hook.moved) e.hook.moved(left, top);
  }
  return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& e = *static_cast<Entry*>(data);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (maximized != e.maximized || minimized != e.minimized) {
    e.maximized = maximized;
    e.minimized = minimized;
    // The size is read again because maximizing or minimizing changes it, and size_changed reports
    // it together with both flags.
    gtk_window_get_size(e.window, &e.width, &e.height);
    ReportSize(e);
  }
  return FALSE;
}

// A close request never lets GTK destroy the window: the window's owner
// destroys it. A request the hook does not keep hides the window and tells
// the owner, which ends its loop.
gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& e = *static_cast<Entry*>(data);
  // A hook that returns true keeps the window open and unchanged, and `closed` is not called.
  if (e.hook.close_requested && e.hook.close_requested()) return TRUE;
  gtk_widget_hide(widget);
  if (e.closed) e.closed();
  return TRUE;
}

// Window commands sent by another process through the X server.
GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* xevent = static_cast<XEvent*>(native);
  if (xevent->type != ClientMessage) return GDK_FILTER_CONTINUE;
  auto& e = *static_cast<Entry*>(data);
  GdkDisplay* display = gdk_window_get_display(e.filtered);
  if (xevent->xclient.message_type != gdk_x11_get_xatom_by_name_for_display(display, kWindowCommandAtom))
    return GDK_FILTER_CONTINUE;
  const long command = xevent->xclient.data.l[0];
  // Commands outside kShow..kClose (1..7) are consumed without any effect.
  if (command >= static_cast<long>(WindowCommand::kShow) && command <= static_cast<long>(WindowCommand::kClose)) {
    // Applied from the loop rather than inside GDK's event filter, and only
    // if the window still exists then.
    const NativeWindow handle{GDK_WINDOW_XID(e.filtered)};
    // Only the handle is captured, never the Entry. The task looks the window up again when it
    // runs, so a window unregistered in the meantime is skipped.
    PostToWindowThread([handle, command] {
      if (GtkWindow* window = FindOwnWindow(handle)) ApplyWindowCommand(window, static_cast<WindowCommand>(command));
    });
  }
  return GDK_FILTER_REMOVE;
}

gboolean RunQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Each task runs once; GLib then calls DeleteQueued, which frees the heap copy made in
  // PostToWindowThread.
  return G_SOURCE_REMOVE;
}

void DeleteQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool EnsureWindowThread(std::string* error) {
  std::call_once(display_once, [] {
    display_open = gtk_init_check(nullptr, nullptr);
    window_thread = std::this_thread::get_id();
  });
  // A missing display is checked before the thread, so it wins when both apply.
  if (!display_open) {
    if (error) *error = "cannot open a display (DISPLAY or WAYLAND_DISPLAY unset or unreachable)";
    return false;
  }
  if (!OnWindowThread()) {
    if (error) *error = "windows belong to the thread that created the first window";
    return false;
  }
  return true;
}

// Before the first EnsureWindowThread, display_open is false, so every thread gets false.
bool OnWindowThread() { return display_open && std::this_thread::get_id() == window_thread; }

void PostToWindowThread(std::function<void()> task) {
  // The task is queued on the default main context, so it runs only while the window thread runs
  // that context's loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>(std::move(task)), DeleteQueued);
}

void RunOnWindowThread(std::function<void()> task) {
  if (OnWindowThread())
    task();
  else
    PostToWindowThread(std::move(task));
}

NativeWindow RegisterOwnWindow(GtkWindow* window, std::function<void()> closed) {
  auto entry = std::make_unique<Entry>();
  entry->window = window;
  entry->closed = std::move(closed);
  // Realizing creates the GdkWindow, so the X11 id exists before the window is first shown.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  NativeWindow handle;
  // The lock covers both picking the handle and inserting the entry, so private ids cannot
  // collide.
  std::lock_guard lock(registry_mutex);
  // On X11 the XID is the handle, so other processes can address the window by the same value; on
  // other backends a counter starting at 1 is used.
  if (GDK_IS_X11_WINDOW(gdk_window)) {
    handle.value = GDK_WINDOW_XID(gdk_window);
    entry->filtered = gdk_window;
    gdk_window_add_filter(gdk_window, OnXEvent, entry.get());
  } else {
    handle.value = next_private_handle++;
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), entry.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), entry.get());
  registry[handle.value] = std::move(entry);
  return handle;
}

void UnregisterOwnWindow(NativeWindow handle) {
  // The entry is taken out under the lock; the handlers and the filter are disconnected
  // afterwards, and the Entry is freed only when this function returns.
  std::unique_ptr<Entry> entry;
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(handle.value);
    if (it == registry.end()) return;
    entry = std::move(it->second);
    registry.erase(it);
  }
  g_signal_handlers_disconnect_by_data(entry->window, entry.get());
  if (entry->filtered) gdk_window_remove_filter(entry->filtered, OnXEvent, entry.get());
}

GtkWindow* FindOwnWindow(NativeWindow handle) {
  Entry* e = FindEntry(handle);
  return e ? e->window : nullptr;
}

bool IsOwnWindow(NativeWindow handle) { return FindEntry(handle) != nullptr; }

// gdk_pixbuf_loader_get_pixbuf returns a reference owned by the loader, so it is taken as our own
// before the loader is released.
GdkPixbuf* DecodeImage(const std::vector<std::uint8_t>& file) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool decoded =
      gdk_pixbuf_loader_write(loader, file.data(), file.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  // After a failed write, the loader is closed anyway so that it is finished before it is
  // released.
  if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

std::vector<NativeWindow> OwnWindows() {
  std::lock_guard lock(registry_mutex);
  std::vector<NativeWindow> handles;
  // A copy taken under the lock, so the caller can walk it while windows come and go.
  for (const auto& [value, entry] : registry) handles.push_back(NativeWindow{value});
  return handles;
}

bool SetOwnWindowHook(NativeWindow handle, WindowHook hook) {
  Entry* e = FindEntry(handle);
  if (!e) return false;
  // Replaces any earlier hook on the window.
  e->hook = std::move(hook);
  return true;
}

void ApplyWindowCommand(GtkWindow* window, WindowCommand command) {
  switch (command) {
    case WindowCommand::kShow:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowCommand::kHide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case WindowCommand::kMaximize:
      // The window is shown first, so a hidden window comes back already maximized.
      gtk_widget_show(GTK_WIDGET(window));
      gtk_window_maximize(window);
      break;
    case WindowCommand::kRestore:
      // Restore lifts minimizing and maximizing, then shows the window in case it was hidden.
      gtk_window_deiconify(window);
      gtk_window_unmaximize(window);
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowCommand::kMinimize:
      gtk_window_iconify(window);
      break;
    case WindowCommand::kForeground:
      gtk_window_present(window);
      break;
    case WindowCommand::kClose:
      // This asks the window to close the way the close button does, so OnDelete and the hook
      // decide what happens next.
      gtk_window_close(window);
      break;
  }
}

}  // namespace platform::desktop
