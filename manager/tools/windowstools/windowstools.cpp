/*
 * Wraps the platform window calls for the manager and owns the process-wide hook rules.
 * HandleWindowSizePos installs the geometry call-backs on those rules, along with a platform hook
 * whose notifications feed them. SetMinimizeOnClose and its call-back setter reach the same rules
 * object, so their settings apply to whichever window is hooked. Failures to set the position, the
 * size or the hook go to the standard error log rather than being returned.
 */
#include "tools/windowstools/windowstools.h"

#include "platform/window_tools.h"
#include "tools/gofmt/gofmt.h"
#include "tools/stdlog/stdlog.h"
#include "icon/app_icon.h"

namespace windowstools {

WindowHookRules& HookRules() {
  // A function-local static, built on first call and shared by the hook lambdas and the
  // minimize-on-close setters.
  static WindowHookRules rules;
  return rules;
}

void ShowWindow(platform::NativeWindow window) { platform::ShowTopLevelWindow(window); }
void HideWindow(platform::NativeWindow window) { platform::HideTopLevelWindow(window); }
void MaximizeWindow(platform::NativeWindow window) { platform::MaximizeWindow(window); }
void RestoreWindow(platform::NativeWindow window) { platform::RestoreWindow(window); }
void CloseWindow(platform::NativeWindow window) { platform::PostCloseWindow(window); }
void SetForegroundWindow(platform::NativeWindow window) { platform::BringWindowToForeground(window); }
bool IsWindowVisible(platform::NativeWindow window) { return platform::IsTopLevelWindowVisible(window); }
bool IsWindowMinimize(platform::NativeWindow window) { return platform::IsWindowMinimized(window); }

// The platform result is discarded; a failed icon change is not reported.
void SetWindowIcon(platform::NativeWindow window) { (void)platform::SetWindowIcon(window, icon::AppIconImages()); }

void SetWindowPosSize(platform::NativeWindow window, int left, int top, int width, int height) {
  std::string error;
  if (!platform::SetWindowPosSize(window, left, top, width, height, &error)) {
    stdlog::Println("set_window_pos Error:", error);
  }
}

void HandleWindowSizePos(platform::NativeWindow window, SizeCallback size, PositionCallback position,
                         MaximizeCallback maximize) {
  WindowHookRules& rules = HookRules();
  platform::WindowHook hook;
  // The fourth notification argument is ignored; each lambda holds a reference to the static
  // rules.
  hook.size_changed = [&rules](int width, int height, bool maximized, bool) {
    rules.SizeChanged(width, height, maximized);
  };
  hook.moved = [&rules](int left, int top) { rules.Moved(left, top); };
  hook.close_requested = [&rules] { return rules.CloseRequested(); };
  rules.SetGeometryCallbacks(std::move(size), std::move(position), std::move(maximize));
  std::string error;
  if (!platform::SetWindowHook(window, std::move(hook), &error)) {
    stdlog::Println("HandleWindowSizePos Error:", error);
  }
}

std::pair<platform::NativeWindow, errors::Error> FindWindow(const std::string& title) {
  // When no window matches, the result is a default window handle plus an error that quotes the
  // title.
  if (const std::optional<platform::NativeWindow> found = platform::FindTopLevelWindow(title)) return {*found, {}};
  return {platform::NativeWindow{}, errors::New(gofmt::Sprintf("No window with title '%s' found", title))};
}

void SetMinimizeOnClose(int flag) { HookRules().SetMinimizeOnClose(flag); }

void SetMinimizeOnCloseCallback(MinimizeOnCloseCallback callback) {
  HookRules().SetMinimizeOnCloseCallback(std::move(callback));
}

}  // namespace windowstools
