// Windows of any process, through a private connection to the X server.
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::desktop::x11 {
namespace {

// Windows may vanish between finding and reading them; the errors that
// follow must not reach GDK's handler, which treats errors on a display it
// does not know as fatal. The handler is process-wide, so the swap is
// serialised, and errors on other connections go to the handler found.
std::mutex error_mutex;
// Set and restored by Connection while it holds error_mutex; QuietErrors reads both to route each
// error.
XErrorHandler previous_handler = nullptr;
Display* quiet_display = nullptr;

// Errors on the quiet connection are dropped by returning 0; errors on any other display go to the
// earlier handler, or are dropped too when there was none.
int QuietErrors(Display* display, XErrorEvent* event) {
  if (display == quiet_display || previous_handler == nullptr) return 0;
  return previous_handler(display, event);
}

// One short-lived connection whose protocol errors are ignored.
class Connection {
 public:
  // The lock is taken before connecting and held for the object's whole life, even when
  // XOpenDisplay fails, so only one Connection exists at a time across threads, and one must never
  // be created while another is alive on the same thread.
  Connection() : lock_(error_mutex) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    quiet_display = display_;
    previous_handler = XSetErrorHandler(QuietErrors);
  }
  ~Connection() {
    if (!display_) return;
    // XSync flushes the queued requests, such as a sent event, and collects their errors while
    // QuietErrors is still installed; restoring the handler first would let those late errors
    // reach the previous handler.
    XSync(display_, False);
    XSetErrorHandler(previous_handler);
    quiet_display = nullptr;
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  ::Window Root() const { return DefaultRootWindow(display_); }
  // Passing False creates the atom when it is missing.
  Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_ = nullptr;
};

// Reads a property as a list of 32-bit items (windows, atoms, cardinals).
std::vector<unsigned long> ReadList(const Connection& c, ::Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length is counted in 32-bit units, so at most 4096 items are read; a failed read or any
  // other format gives an empty list.
  if (XGetWindowProperty(c.get(), window, c.Intern(name), 0, 4096, False, type, &actual_type, &actual_format,
                         &count, &remaining, &data) == Success &&
      data && actual_format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib widens 32-bit items to long
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// Prefers the UTF-8 _NET_WM_NAME, taking count bytes, and otherwise falls back to WM_NAME through
// XFetchName; nullopt means that neither property could be read.
std::optional<std::string> ReadTitle(const Connection& c, ::Window window) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> title;
  if (XGetWindowProperty(c.get(), window, c.Intern("_NET_WM_NAME"), 0, 4096, False, c.Intern("UTF8_STRING"),
                         &actual_type, &actual_format, &count, &remaining, &data) == Success &&
      data && actual_format == 8)
    title.emplace(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (title) return title;
  char* name = nullptr;
  if (XFetchName(c.get(), window, &name) && name) {
    title.emplace(name);
    XFree(name);
  }
  return title;
}

// Reads the root's _NET_SUPPORTED again on every call; without a window manager that publishes it,
// the list is empty and the answer is false.
bool Supports(const Connection& c, const char* name) {
  const Atom wanted = c.Intern(name);
  for (unsigned long atom : ReadList(c, c.Root(), "_NET_SUPPORTED", XA_ATOM))
    if (atom == wanted) return true;
  return false;
}

// The event names the target window but is sent to the root with substructure masks, which is how
// the window manager receives such requests.
bool SendToRoot(const Connection& c, ::Window window, const char* message, long l0, long l1, long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = c.Intern(message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  return XSendEvent(c.get(), c.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
}

bool HasState(const Connection& c, ::Window window, const char* state) {
  const Atom wanted = c.Intern(state);
  for (unsigned long atom : ReadList(c, window, "_NET_WM_STATE", XA_ATOM))
    if (atom == wanted) return true;
  return false;
}

::Window Id(NativeWindow window) { return static_cast<::Window>(window.value); }

}  // namespace

// A window may appear in both lists, but the first match returns, so a repeat costs only one extra
// read. Titles are compared as optionals, so a window with no readable title never matches.
std::optional<NativeWindow> FindByTitle(const std::string& title) {
  Connection c;
  if (!c) return std::nullopt;
  std::vector<unsigned long> candidates = ReadList(c, c.Root(), "_NET_CLIENT_LIST", XA_WINDOW);
  ::Window root_return = 0, parent_return = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(c.get(), c.Root(), &root_return, &parent_return, &children, &count) && children) {
    candidates.insert(candidates.end(), children, children + count);
    XFree(children);
  }
  for (unsigned long window : candidates) {
    if (ReadTitle(c, window) == title) return NativeWindow{window};
  }
  return std::nullopt;
}

std::optional<std::string> Title(NativeWindow window) {
  Connection c;
  if (!c) return std::nullopt;
  return ReadTitle(c, Id(window));
}

// The result only says that the event was queued; the XSync in Connection's destructor flushes it,
// and whether the owner acts on the command is never known here.
bool SendCommand(NativeWindow window, long command) {
  Connection c;
  if (!c) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Id(window);
  event.xclient.message_type = c.Intern("_ARVIX_WINDOW_COMMAND");
  event.xclient.format = 32;
  event.xclient.data.l[0] = command;
  // An empty event mask delivers the message to the client that created the
  // window, even while the window is unmapped.
  return XSendEvent(c.get(), Id(window), False, NoEventMask, &event) != 0;
}

bool Activate(NativeWindow window) {
  Connection c;
  if (!c) return false;
  if (Supports(c, "_NET_ACTIVE_WINDOW")) {
    // Source 2 (a pager) asks the window manager to obey without the focus
    // stealing checks that apply to applications' own requests.
    return SendToRoot(c, Id(window), "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
  }
  // Without window manager support the window is raised and focused directly, and true is returned
  // whatever X does, since errors on this connection are ignored.
  XRaiseWindow(c.get(), Id(window));
  XSetInputFocus(c.get(), Id(window), RevertToParent, CurrentTime);
  return true;
}

bool RequestClose(NativeWindow window) {
  Connection c;
  if (!c) return false;
  // The close request gives CurrentTime as the timestamp and 2 as the source; the fallback sends
  // WM_DELETE_WINDOW straight to the window's owner.
  if (Supports(c, "_NET_CLOSE_WINDOW")) return SendToRoot(c, Id(window), "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Id(window);
  event.xclient.message_type = c.Intern("WM_PROTOCOLS");
  event.xclient.format = 32;
  // A WM_PROTOCOLS message carries the protocol atom in its first item and a timestamp in its
  // second.
  event.xclient.data.l[0] = static_cast<long>(c.Intern("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(c.get(), Id(window), False, NoEventMask, &event) != 0;
}

std::optional<bool> Shown(NativeWindow window) {
  Connection c;
  if (!c) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(c.get(), Id(window), &attributes)) return std::nullopt;
  // A minimized window is unmapped by the window manager but still counts
  // as visible, as on Windows.
  if (attributes.map_state == IsViewable) return true;
  // Only the first item of WM_STATE, the state itself, is read; a window that is not viewable and
  // has no WM_STATE counts as hidden.
  for (unsigned long state : ReadList(c, Id(window), "WM_STATE", c.Intern("WM_STATE")))
    return state == IconicState;
  return false;
}

std::optional<bool> Minimized(NativeWindow window) {
  Connection c;
  if (!c) return std::nullopt;
  // When WM_STATE is present it decides the answer; _NET_WM_STATE_HIDDEN is consulted only without
  // it.
  for (unsigned long state : ReadList(c, Id(window), "WM_STATE", c.Intern("WM_STATE")))
    return state == IconicState;
  return HasState(c, Id(window), "_NET_WM_STATE_HIDDEN");
}

std::optional<bool> Maximized(NativeWindow window) {
  Connection c;
  if (!c) return std::nullopt;
  // Both axes must be maximised, so a window maximised only vertically reports false.
  return HasState(c, Id(window), "_NET_WM_STATE_MAXIMIZED_VERT") &&
         HasState(c, Id(window), "_NET_WM_STATE_MAXIMIZED_HORZ");
}

std::optional<NativeWindow> ActiveWindow() {
  Connection c;
  if (!c) return std::nullopt;
  // The first non-zero entry wins; an empty or zero _NET_ACTIVE_WINDOW falls back to the window
  // with input focus, where None or PointerRoot means there is no window.
  for (unsigned long window : ReadList(c, c.Root(), "_NET_ACTIVE_WINDOW", XA_WINDOW))
    if (window != 0) return NativeWindow{window};
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return NativeWindow{focus};
}

std::optional<WindowImage> Capture(NativeWindow window) {
  Connection c;
  if (!c) return std::nullopt;
  XWindowAttributes attributes{};
  // Only viewable windows are read, so an unmapped or minimised window gives nullopt rather than
  // an empty picture.
  if (!XGetWindowAttributes(c.get(), Id(window), &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  XImage* image = XGetImage(c.get(), Id(window), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const auto destroy = [](XImage* i) { XDestroyImage(i); };
  // From here on the image is owned, so every later return frees it.
  std::unique_ptr<XImage, decltype(destroy)> owner(image, destroy);
  // Counts a mask's trailing zero bits, the position of its lowest channel bit: 0xFF0000 gives 16,
  // and an empty mask gives 0.
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  const int red_shift = shift_of(image->red_mask), green_shift = shift_of(image->green_mask),
            blue_shift = shift_of(image->blue_mask);
  // Stretches a channel to 0..255. For the 5-bit mask 0xF800 the shift is 11 and max is 31, so a
  // raw 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255; an empty mask yields 0.
  const auto scale = [](unsigned long value, unsigned long mask, int shift) -> std::uint32_t {
    const unsigned long max = mask >> shift;
    return max ? static_cast<std::uint32_t>(((value & mask) >> shift) * 255 / max) : 0;
  };
  WindowImage out;
  out.width = image->width;
  out.height = image->height;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Pixels are packed as 0x00RRGGBB row by row, the layout that SaveWindowImagePng reads.
      out.pixels.push_back(scale(pixel, image->red_mask, red_shift) << 16 |
                           scale(pixel, image->green_mask, green_shift) << 8 |
                           scale(pixel, image->blue_mask, blue_shift));
    }
  return out;
}

}  // namespace platform::desktop::x11
