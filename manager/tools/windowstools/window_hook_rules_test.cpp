/*
 * Tests the hook rules without a window. A recorder installs call-backs that log each report as
 * text, and each test feeds notifications or entry-point calls and compares the reports in order.
 */
#include "tools/windowstools/window_hook_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace windowstools {
namespace {

// Records every report as text, in order.
struct Recorder {
  std::vector<std::string> reports;
  // The lambdas capture this, so the recorder must outlive every use of the call-backs, as it does
  // within each test.
  void Install(WindowHookRules& rules) {
    rules.SetGeometryCallbacks(
        [this](int w, int h) { reports.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); },
        [this](int l, int t) { reports.push_back("position " + std::to_string(l) + "," + std::to_string(t)); },
        [this](int state) { reports.push_back("maximize " + std::to_string(state)); });
    rules.SetMinimizeOnCloseCallback([this] { reports.push_back("minimize on close"); });
  }
};

TEST(WindowHookRulesTest, EntryPointsForwardOnlyPositiveGeometry) {
  WindowHookRules rules;
  Recorder recorder;
  recorder.Install(rules);
  rules.goWndSize(800, 600);
  // A zero or negative width or height is filtered out, so of the three size calls only 800x600
  // reaches the recorder; positions are filtered likewise.
  rules.goWndSize(0, 600);
  rules.goWndSize(800, -1);
  rules.goWndPosition(10, 20);
  rules.goWndPosition(0, 20);
  rules.goWndPosition(10, 0);
  rules.goWndMaximize(0);
  rules.goMinimizeOnClose();
  EXPECT_EQ(recorder.reports, (std::vector<std::string>{"size 800x600", "position 10,20", "maximize 0",
                                                         "minimize on close"}));
}

TEST(WindowHookRulesTest, EntryPointsWithoutCallbacksDoNothing) {
  WindowHookRules rules;
  rules.goWndSize(800, 600);
  rules.goWndPosition(10, 20);
  rules.goWndMaximize(1);
  rules.goMinimizeOnClose();
  // Without call-backs the maximize report is skipped, but the flag still changes to 1.
  rules.SizeChanged(800, 600, true);
  EXPECT_EQ(rules.Maximized(), 1);
}

TEST(WindowHookRulesTest, MaximizeIsReportedOnceAndRestoringReportsNoSize) {
  WindowHookRules rules;
  Recorder recorder;
  recorder.Install(rules);
  rules.SizeChanged(1024, 800, false);   // normal size change
  rules.SizeChanged(1920, 1050, true);   // maximized
  rules.SizeChanged(1920, 1040, true);   // still maximized: nothing
  rules.Moved(0, 0);                     // moved while maximized: nothing
  rules.Moved(50, 60);                   // nothing either
  // The restored 1024x800 is not reported as a size because the flag was 1; only "maximize 0" is
  // recorded, and the flag returns to 0.
  rules.SizeChanged(1024, 800, false);   // restored: state only
  rules.SizeChanged(1000, 780, false);   // resized: size
  rules.Moved(50, 60);
  rules.Moved(0, 60);                    // at the left edge: not recorded
  EXPECT_EQ(recorder.reports,
            (std::vector<std::string>{"size 1024x800", "maximize 1", "maximize 0", "size 1000x780", "position 50,60"}));
  EXPECT_EQ(rules.Maximized(), 0);
}

TEST(WindowHookRulesTest, CloseIsSwallowedOnlyWhileMinimizeOnCloseIsOne) {
  WindowHookRules rules;
  Recorder recorder;
  recorder.Install(rules);
  EXPECT_EQ(rules.MinimizeOnClose(), 0);
  EXPECT_FALSE(rules.CloseRequested());
  rules.SetMinimizeOnClose(1);
  EXPECT_TRUE(rules.CloseRequested());
  rules.SetMinimizeOnClose(0);
  // The call-back ran only for the one swallowed request, hence the single report.
  EXPECT_FALSE(rules.CloseRequested());
  EXPECT_EQ(recorder.reports, (std::vector<std::string>{"minimize on close"}));
}

}  // namespace
}  // namespace windowstools
