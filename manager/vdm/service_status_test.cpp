/*
 * Checks vdmServiceStatus with a RecordingWindow that holds dispatched tasks until Run and records
 * each evaluated script, so the test can tell when scripts would reach the page.
 */
#include "vdm/service_status.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vdm {
namespace {

// A window that runs dispatched tasks when asked and records scripts.
class RecordingWindow : public webview::Window {
 public:
  // Tasks from Dispatch; Run executes them in order and then clears the list.
  std::vector<std::function<void()>> queued;
  std::vector<std::string> evaluated;

  errors::Error Bind(const std::string&, webview::BoundCallHandler) override { return {}; }
  void Destroy() override {}
  void Dispatch(std::function<void()> task) override { queued.push_back(std::move(task)); }
  void Eval(const std::string& script) override { evaluated.push_back(script); }
  void Init(const std::string&) override {}
  void Navigate(const std::string&) override {}
  void Run() override {
    for (auto& task : queued) task();
    queued.clear();
  }
  void SetHtml(const std::string&) override {}
  void SetSize(int, int, webview::Hint) override {}
  void SetTitle(const std::string&) override {}
  void Terminate() override {}
  platform::NativeWindow NativeHandle() const override { return {}; }
};

// The repeated 8 is dropped, so three changes queue three scripts: 8 gives true, while 3 and 1
// both give false. Nothing is evaluated before Run, which shows evaluation happens only when the
// window thread runs its tasks.
TEST(ServiceStatusTest, ReportsEachChangeToThePageThroughTheWindowThread) {
  RecordingWindow window;
  vdmServiceStatus status(&window);
  EXPECT_EQ(status.GetStatus(), 0u);
  EXPECT_FALSE(status.IsRunning());
  status.StatusChange(8);
  status.StatusChange(8);  // the same value again: nothing
  EXPECT_TRUE(status.IsRunning());
  EXPECT_TRUE(window.evaluated.empty()) << "evaluated outside the window thread";
  status.StatusChange(3);
  status.StatusChange(1);
  EXPECT_TRUE(status.IsStopped());
  EXPECT_EQ(status.GetStatus(), 1u);
  window.Run();
  EXPECT_EQ(window.evaluated, (std::vector<std::string>{"document.ServiceRunning(true);",
                                                         "document.ServiceRunning(false);",
                                                         "document.ServiceRunning(false);"}));
}

// With no window attached, StatusChange only stores the value.
TEST(ServiceStatusTest, WithoutAWindowOnlyStores) {
  vdmServiceStatus status;
  status.StatusChange(8);
  EXPECT_TRUE(status.IsRunning());
}

}  // namespace
}  // namespace vdm
