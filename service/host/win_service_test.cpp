// The control handler's status table and the processing service's stop
// and shutdown controls, driven without a dispatcher.
#include "host/win_service.h"

#include <gtest/gtest.h>

#include "host/process_win_service.h"
#include "logging/trace_events.h"

namespace norvex {
namespace {

namespace svc = platform::service;

// Records which of the four control callbacks ran, and in what order, by appending one tag per
// call to `calls`.
class RecordingService : public CWinService {
 public:
  RecordingService() : CWinService(L"Recording", L"", L"", {}, {}, {}) {}
  void OnStop() override { calls += L"stop;"; }
  void OnShutdown() override { calls += L"shutdown;"; }
  void OnPause() override { calls += L"pause;"; }
  void OnContinue() override { calls += L"continue;"; }
  std::wstring calls;
};

class ControlHandlerTest : public ::testing::Test {
 protected:
  // Registers no service, in the stopped state, so a later test does not start with this fixture's
  // service_ still registered after service_ is destroyed.
  void TearDown() override { CWinService::RegisterForTest(nullptr, svc::kServiceStopped); }
  RecordingService service_;
};

TEST_F(ControlHandlerTest, EachControlReportsAsTheTableSays) {
  // One row: the state registered before the control, the control sent, then the reported state,
  // accepted controls, checkpoint step and callbacks expected after it.
  struct Case {
    uint32_t state_before;
    uint32_t control;
    uint32_t state_after;
    uint32_t accepted;
    bool next_checkpoint;
    const wchar_t* calls;
  };
  constexpr uint32_t kBoth = svc::kAcceptStop | svc::kAcceptShutdown;
  // For example, an interrogate during start-up keeps StartPending, accepts nothing and advances
  // the checkpoint, while one while running accepts stop and shutdown with checkpoint 0; the
  // unnamed control 200 in the stopped state calls no callback.
  const Case cases[] = {
      {svc::kServiceRunning, svc::kControlStop, svc::kServiceStopPending, kBoth, true, L"stop;"},
      // A stop during start-up is handled as any stop.
      {svc::kServiceStartPending, svc::kControlStop, svc::kServiceStopPending, kBoth, true, L"stop;"},
      {svc::kServiceRunning, svc::kControlShutdown, svc::kServiceStopPending, kBoth, true, L"shutdown;"},
      {svc::kServiceRunning, svc::kControlPause, svc::kServiceRunning, 0, false, L"pause;"},
      {svc::kServiceRunning, svc::kControlContinue, svc::kServiceRunning, 0, false, L"continue;"},
      {svc::kServiceStartPending, svc::kControlInterrogate, svc::kServiceStartPending, 0, true, L""},
      {svc::kServiceRunning, svc::kControlInterrogate, svc::kServiceRunning, kBoth, false, L""},
      {svc::kServiceStopPending, svc::kControlInterrogate, svc::kServiceStopPending, kBoth, true, L""},
      {svc::kServiceStopped, 200, svc::kServiceStopped, kBoth, false, L""},
  };
  for (const Case& c : cases) {
    service_.calls.clear();
    // A stop is sent first only to read the checkpoint counter; the state is then registered again
    // and calls cleared, so the case itself starts clean.
    CWinService::RegisterForTest(&service_, c.state_before);
    // A checkpoint taken by an earlier report shows the counter's place.
    CWinService::ControlHandler(svc::kControlStop);
    const uint32_t taken = CWinService::ReportedStatus().check_point;
    CWinService::RegisterForTest(&service_, c.state_before);
    service_.calls.clear();

    CWinService::ControlHandler(c.control);
    const svc::ServiceStatus status = CWinService::ReportedStatus();
    EXPECT_EQ(status.current_state, c.state_after) << c.control << " in " << c.state_before;
    EXPECT_EQ(status.controls_accepted, c.accepted) << c.control << " in " << c.state_before;
    EXPECT_EQ(status.wait_hint, 0u);
    // The counter is expected to carry on across re-registration: if the probe reported 5, a case
    // that advances must report 6; the others report 0.
    EXPECT_EQ(status.check_point, c.next_checkpoint ? taken + 1 : 0u) << c.control << " in " << c.state_before;
    EXPECT_EQ(service_.calls, c.calls);
  }
}

TEST_F(ControlHandlerTest, ProcessingServiceSignalsTheStopEventOnStopAndShutdown) {
  // A fresh event and service per control, so an event set by the other control cannot be left
  // over.
  for (const uint32_t control : {svc::kControlStop, svc::kControlShutdown}) {
    platform::Event stop;
    CProcessWinService processing(&stop, L"norvex.arvix.so", trace::Provider());
    CWinService::RegisterForTest(&processing, svc::kServiceStartPending);
    CWinService::ControlHandler(control);
    EXPECT_TRUE(stop.IsSet()) << control;
    // Unregistered before `processing` and `stop` leave scope at the end of the iteration.
    CWinService::RegisterForTest(nullptr, svc::kServiceStopped);
  }
}

TEST(WinService, EveryOperationFailsForAnEmptyNameAndUnknownNumbersSucceed) {
  CWinService nameless(L"", L"", L"", {}, {}, {});
  // Operations 1 to 7 are each expected to fail when the name is empty; 0 and 8, outside that
  // range, succeed on a named service.
  for (int operation = 1; operation <= 7; ++operation) {
    EXPECT_FALSE(nameless.Operation(static_cast<ServiceOperation>(operation), L"-v ")) << operation;
  }
  CWinService named(L"Named", L"", L"", {}, {}, {});
  EXPECT_TRUE(named.Operation(static_cast<ServiceOperation>(0), L""));
  EXPECT_TRUE(named.Operation(static_cast<ServiceOperation>(8), L""));
}

}  // namespace
}  // namespace norvex
