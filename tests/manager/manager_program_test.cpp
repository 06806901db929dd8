// arvix-manager as a program, without a display (its page served to a
// browser through the bridge): the command line, the single-instance rule,
// the run's temporary folder, the window configuration kept between runs and
// the service's status reaching the page without a reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "support/test_root.h"
#include "support/wait.h"
#include "web_test_client.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One limit for every wait in this file: a manager's start and its output, its end after a signal,
// a helper program's run and a page's reply.
constexpr auto kDeadline = 30s;

// Gives the shared helper this file's 30 s limit as its default, so most calls below pass only the
// condition.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
  return arvix::test::Eventually(condition, deadline);
}

class ManagerProgramTest : public ::testing::Test {
 protected:
  // Both folders must exist before any manager starts: TempEntries iterates Temp() without an
  // error code, so a missing folder would throw instead of reading as empty.
  ManagerProgramTest() {
    fs::create_directories(Temp());
    fs::create_directories(Home());
  }
  fs::path Temp() const { return root_.Path() / "tmp"; }
  fs::path Home() const { return root_.Path() / "home"; }
  // The configuration the manager keeps between runs, under the test root's own user-config
  // folder; one test writes it before a start and reads it back after the stop.
  fs::path ConfigFile() const { return root_.Path() / "user-config" / "NORVEX" / "Arvix VDM" / "Arvix VDM.json"; }

  // Every manager and helper run here gets the same environment: temporary files and home inside
  // the test root, so the run's folder, the lock file and the configuration stay there, and
  // neither display variable set, so the manager has no display to open.
  platform::ProcessOptions Options() const {
    platform::ProcessOptions options = root_.Options();
    options.set_env["TMPDIR"] = Temp().string();
    options.set_env["HOME"] = Home().string();
    // Points the service control calls at arvix-scm from the build folder instead of a system
    // program.
    options.set_env["ARVIX_SCM_PROGRAM"] = (BinDir() / "arvix-scm").string();
    options.unset_env.push_back("DISPLAY");
    options.unset_env.push_back("WAYLAND_DISPLAY");
    return options;
  }
  // Takes the arguments by value and puts the manager's path in front: {"-t"} becomes
  // {<bin>/arvix-manager, "-t"}, and Command({})[0] is the bare path the pipe test hands its shell
  // as $0.
  std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), (BinDir() / "arvix-manager").string());
    return args;
  }
  // Every entry of the temporary folder whose name starts with `prefix`.
  std::vector<std::string> TempEntries(const std::string& prefix = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Temp())) {
      const std::string name = entry.path().filename().string();
      // rfind(prefix, 0) == 0 is a starts-with test; an empty prefix matches every name, so
      // TempEntries() lists the whole folder.
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Starts a manager and waits until it prints the address of its page.
  std::unique_ptr<platform::ChildProcess> StartServing(const std::vector<std::string>& args) {
    std::string error;
    // Returns nullptr only when the process could not be started; when the announcement line never
    // appears the expectation fails but the process is still returned, so callers check the
    // pointer and, through Port, the output.
    auto manager = platform::ChildProcess::Start(Command(args), Options(), &error);
    EXPECT_TRUE(manager) << error;
    if (!manager) return nullptr;
    EXPECT_TRUE(manager->WaitForOutput(" in a browser to show the manager.", kDeadline))
        << manager->Output() << manager->Error();
    return manager;
  }
  static int Port(const platform::ChildProcess& manager) {
    std::smatch match;
    const std::string output = manager.Output();
    if (!std::regex_search(output, match, std::regex("Open http://127\\.0\\.0\\.1:([0-9]+)/index\\.html#token=([0-9a-f]+) ")))
      return 0;
    return std::stoi(match[1]);
  }
  // The hex digits after "#token=" up to the next space; empty when there is no such text, in
  // which case the socket is asked for with a bare "token." protocol.
  static std::string Token(const platform::ChildProcess& manager) {
    std::smatch match;
    const std::string output = manager.Output();
    if (!std::regex_search(output, match, std::regex("#token=([0-9a-f]+) "))) return {};
    return match[1];
  }
  // The bridge's socket as the manager's page in a browser opens it.
  static std::unique_ptr<webtest::Link> OpenPage(int port, const std::string& token) {
    // The Origin is the manager's own address, and the token travels as a second WebSocket
    // subprotocol, "token.<hex>", beside "arvix-bridge".
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    return webtest::OpenLinkWith(port, "/bridge/socket",
                                 {{"Origin", origin}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token}});
  }
  // Ends a manager as the system's shutdown or a console's Ctrl+C does.
  static std::optional<int> Stop(platform::ChildProcess& manager) {
    // SIGTERM, then up to the deadline for the end; an empty optional means the manager did not
    // end, and the tests expect exit code 0 from a complete teardown.
    manager.Signal("TERM");
    return manager.Wait(kDeadline);
  }

  // Each test's own root: every path and the environment above are derived from it.
  TestRoot root_;
};

TEST_F(ManagerProgramTest, HelpEndsWithZeroBeforeAnythingElseAndAParseErrorWithOne) {
  // in_output is checked only for cases expected to end with 0, in_error only for the others.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string in_output, in_error;
  };
  // Help wins even among other options ("-m --help -v" still ends with 0 and the help text); an
  // unknown option and a stray word after "-t" both end with 1, name the offending word and print
  // the usage on the error stream.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "Show help", ""},
      {{"-m", "--help", "-v"}, 0, "Be more verbose", ""},
      {{"--no-such-option"}, 1, "", "--no-such-option"},
      {{"-t", "stray"}, 1, "", "stray"},
  };
  for (const Case& c : cases) {
    const platform::RunResult run = platform::RunProgram(Command(c.args), Options(), kDeadline);
    // Marks each case by its last argument, so a failure message says which command line it came
    // from.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.error;
    if (c.exit_code == 0) {
      EXPECT_NE(run.output.find(c.in_output), std::string::npos) << run.output;
      EXPECT_EQ(run.error, "");
    } else {
      EXPECT_EQ(run.output, "");
      EXPECT_NE(run.error.find(c.in_error), std::string::npos) << run.error;
      EXPECT_NE(run.error.find("Usage:"), std::string::npos) << run.error;
    }
    // Nothing happened: no lock, no temporary folder.
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(ManagerProgramTest, ASecondStartOfTheSameModeEndsAtOnceWithoutATemporaryFolder) {
  auto first = StartServing({"-t"});
  ASSERT_TRUE(first);
  // A running manager holds exactly one run folder (prefix "vdm") and the lock file in the
  // temporary folder.
  ASSERT_EQ(TempEntries("vdm").size(), 1u);
  EXPECT_EQ(TempEntries("norvexarvixdrvadmin.lock").size(), 1u);

  // The second start, with -v added, still ends with 0, prints nothing, makes no second run folder
  // and leaves the first manager running.
  const platform::RunResult second = platform::RunProgram(Command({"-t", "-v"}), Options(), kDeadline);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, "") << "nothing is logged";
  EXPECT_EQ(TempEntries("vdm").size(), 1u);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(Stop(*first), 0);
}

TEST_F(ManagerProgramTest, ALockLeftByAManagerThatDiedIsTakenOver) {
  auto first = StartServing({"-t"});
  ASSERT_TRUE(first);
  // Kill sends no signal the manager can handle, so nothing of its teardown runs.
  first->Kill();  // no teardown: the lock file and the temporary folder stay
  ASSERT_TRUE(first->Wait(kDeadline));
  // The stale lock is still there; the next start must take it over instead of ending as a second
  // instance as in the test above.
  ASSERT_EQ(TempEntries("norvexarvixdrvadmin.lock").size(), 1u);

  auto next = StartServing({"-t"});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->Running());
  EXPECT_EQ(Stop(*next), 0);
}

TEST_F(ManagerProgramTest, ANormalExitRemovesTheRunsFolderAndTheSettingsReachTheNextRun) {
  // Written before the start: a theme and refresh rate, and a window position and size, all of
  // which the run must keep.
  fs::create_directories(ConfigFile().parent_path());
  {
    std::ofstream(ConfigFile()) << R"({"main":{"left":40,"top":30,"width":700,"height":500,"maximize":false},)"
                                   R"("parameters":{"Theme":"round_white","RefreshRate":50}})";
  }
  auto manager = StartServing({"-t", "-v"});
  ASSERT_TRUE(manager);
  const int port = Port(*manager);
  ASSERT_GT(port, 0) << manager->Output();
  const auto page = webtest::Http(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The theme from the saved configuration reaches the served page as a script constant.
  EXPECT_NE(page->body.find(R"(const theme = "round_white";)"), std::string::npos);
  const std::vector<std::string> runFolders = TempEntries("vdm");
  ASSERT_EQ(runFolders.size(), 1u);
  // The run's folder is "vdm" followed by digits only.
  EXPECT_TRUE(std::regex_match(runFolders[0], std::regex("vdm[0-9]+")));

  EXPECT_EQ(Stop(*manager), 0) << manager->Error();
  const std::string log = manager->Output();
  // "Starting..." and "End..." show only with -v (see the test without it below).
  EXPECT_NE(log.find("Starting..."), std::string::npos);
  EXPECT_NE(log.find("End..."), std::string::npos);
  EXPECT_TRUE(TempEntries().empty()) << "the run's folder and the lock file are gone";
  // Parsing without exceptions gives a discarded value for unreadable JSON, which the next line
  // turns into a failure that prints the file.
  const json saved = json::parse(ReadTextFile(ConfigFile()), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << ReadTextFile(ConfigFile());
  EXPECT_EQ(saved["parameters"]["Theme"], "round_white");
  EXPECT_EQ(saved["parameters"]["RefreshRate"], 50);
  // The values written before the run are still in the file the run saved at its end.
  EXPECT_EQ(saved["main"]["width"], 700);
}

// A manager whose standard output nobody reads any more (its reader, say
// "| head -1", has ended) keeps running and still tears down at the end.
TEST_F(ManagerProgramTest, AnOutputWhoseReaderHasGoneDoesNotEndTheManager) {
  // The named pipe the manager writes its output into; the pid and exit status files let the test
  // reach a process the shell started.
  const fs::path fifo = root_.Path() / "output";
  const fs::path pidFile = root_.Path() / "manager.pid";
  const fs::path statusFile = root_.Path() / "manager.status";
  // The reader opens the pipe and closes it again before the manager starts.
  const std::string script =
      R"(mkfifo "$1" && { (exec 3<"$1") & reader=$!; exec 4>"$1"; wait $reader; )"
      R"("$0" -t -v >&4 4>&- & echo $! >"$2"; wait $!; echo "$?" >"$3.part"; mv "$3.part" "$3"; })";
  std::string error;
  auto shell = platform::ChildProcess::Start(
      {"/bin/sh", "-c", script, Command({})[0], fifo.string(), pidFile.string(), statusFile.string()}, Options(),
      &error);
  ASSERT_TRUE(shell) << error;
  // Waits for whichever comes first: the status file (the manager ended) or its run folder (it got
  // as far as its start); the next line fails if it ended.
  ASSERT_TRUE(Eventually([&] { return fs::exists(statusFile) || TempEntries("vdm").size() == 1; }));
  ASSERT_FALSE(fs::exists(statusFile)) << "the manager ended with " << ReadTextFile(statusFile);
  ASSERT_TRUE(Eventually([&] { return fs::exists(pidFile); }));
  const std::string pid = ReadTextFile(pidFile);
  // The pid is text from the file, newline included, so a shell does the kill.
  const platform::RunResult stop = platform::RunProgram({"/bin/sh", "-c", "kill -TERM " + pid}, Options(), kDeadline);
  EXPECT_EQ(stop.exit_code, 0) << stop.output;
  ASSERT_TRUE(Eventually([&] { return fs::exists(statusFile); }));
  // echo adds the newline; 0 means the manager tore down normally after SIGTERM although its
  // output had no reader.
  EXPECT_EQ(ReadTextFile(statusFile), "0\n");
  // The shell's own status is that of its last command, the rename.
  EXPECT_EQ(shell->Wait(kDeadline), std::optional<int>(0));
  EXPECT_TRUE(TempEntries().empty()) << "the run's folder and the lock file are gone";
}

// Without -v the web server's start is logged but the "Starting..." and "End..." lines are not.
TEST_F(ManagerProgramTest, WithoutVerboseOnlyTheFirstFourSeveritiesAreLogged) {
  auto manager = StartServing({"-t"});
  ASSERT_TRUE(manager);
  EXPECT_EQ(Stop(*manager), 0);
  const std::string log = manager->Output();
  EXPECT_NE(log.find("Start Web Server HTTP running at 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Starting..."), std::string::npos) << log;
  EXPECT_EQ(log.find("End..."), std::string::npos) << log;
}

// A page's call of a bound function through the bridge's socket: the reply
// with the call's id, or a discarded value when none came in time.
json CallFromPage(webtest::Link& page, const std::string& name, const std::string& id) {
  // A call carries the function's name, an id and no arguments; a failed send gives the discarded
  // value at once.
  if (!page.Send(json{{"call", name}, {"id", id}, {"args", json::array()}}.dump())) return json(json::value_t::discarded);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // Messages without this id, such as evaluated scripts, are skipped; each Receive waits at most 1
  // s, so the deadline is checked at least once a second.
  while (std::chrono::steady_clock::now() < end) {
    const auto message = page.Receive(1s);
    if (!message) continue;
    const json parsed = json::parse(*message, nullptr, false);
    if (parsed.is_object() && parsed.value("id", "") == id) return parsed;
  }
  return json(json::value_t::discarded);
}

TEST_F(ManagerProgramTest, ThePageGetsTheDeviceListFromTheManager) {
  if (!platform::IsElevated()) GTEST_SKIP() << "writing the machine's device list needs administrator rights";
  // A device written straight into the machine's instances key with arvix-reg; the page must then
  // list exactly this one device under its name.
  const std::string key = R"(HKLM\SOFTWARE\NORVEX\arvix.drv\instances\ROOT#MEDIA#0042)";
  const platform::RunResult added = platform::RunProgram(
      {(BinDir() / "arvix-reg").string(), "add", key, "/v", "Name", "/t", "REG_SZ", "/d", "Studio Z", "/f"}, Options(),
      kDeadline);
  ASSERT_EQ(added.exit_code, 0) << added.output << added.error;

  auto manager = StartServing({"-t"});
  ASSERT_TRUE(manager);
  const int port = Port(*manager);
  auto page = OpenPage(port, Token(*manager));
  ASSERT_TRUE(page) << manager->Output();
  // The device store fills its list from the registry shortly after start.
  json reply;
  // Each attempt makes a new call with a random id, so a late reply to an earlier attempt carries
  // another id and is skipped by CallFromPage.
  const bool listed = Eventually([&] {
    reply = CallFromPage(*page, "go_getAllDevices", std::to_string(std::rand()));
    return reply.is_object() && reply["result"].is_array() && reply["result"].size() == 1;
  });
  ASSERT_TRUE(listed) << reply.dump();
  EXPECT_EQ(reply["status"], 0);
  EXPECT_EQ(reply["result"][0]["Name"], "Studio Z") << reply.dump();
  EXPECT_EQ(CallFromPage(*page, "go_getDevicesCount", "count")["result"], 1);
  EXPECT_EQ(Stop(*manager), 0);
}

// The page hears the service start and stop as evaluated scripts, through
// the bridge's socket as a browser's page does.
TEST_F(ManagerProgramTest, TheServicesStatusReachesThePageWithoutAReload) {
  if (!platform::IsElevated()) GTEST_SKIP() << "installing and controlling the service needs administrator rights";
  namespace svc = platform::service;
  // This process creates the service itself, so it takes the same environment as the programs it
  // starts.
  for (const auto& [name, value] : Options().set_env) ::setenv(name.c_str(), value.c_str(), 1);
  svc::ManagerHandle scm;
  ASSERT_EQ(svc::ManagerHandle::Open(svc::kScManagerAllAccess, scm), 0u);
  svc::ServiceConfig config;
  // The program path is quoted as a whole.
  config.binary_path = platform::FromUtf8("\"" + (BinDir() / "arvix_test_service").string() + "\"");
  svc::ServiceHandle service;
  // The service is created under "NORVEX Arvix drv"; the test expects arvix-service -S and -K, and
  // the manager's reports to the page, to concern that name.
  ASSERT_EQ(svc::ServiceHandle::Create(scm, L"NORVEX Arvix drv", L"Arvix test", svc::kServiceAllAccess, config, service),
            0u);

  auto manager = StartServing({"-t"});
  ASSERT_TRUE(manager);
  const int port = Port(*manager);
  auto page = OpenPage(port, Token(*manager));
  ASSERT_TRUE(page) << manager->Output();
  // Waits for the evaluation of `script`, skipping other messages.
  auto hear = [&](const std::string& script) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      const auto message = page->Receive(1s);
      if (!message) continue;
      const json parsed = json::parse(*message, nullptr, false);
      if (parsed.is_object() && parsed.value("eval", "") == script) return true;
    }
    return false;
  };
  // Empty on success, so ASSERT_EQ against "" prints the program's output when it fails.
  auto control = [&](const std::string& option) {
    const platform::RunResult run = platform::RunProgram({(BinDir() / "arvix-service").string(), option}, Options(), kDeadline);
    return run.exit_code == 0 ? std::string() : option + " failed: " + run.output + run.error;
  };
  // Each change is awaited on the page before the next control, so the two announcements arrive in
  // this order.
  ASSERT_EQ(control("-S"), "");
  EXPECT_TRUE(hear("document.ServiceRunning(true);")) << manager->Output();
  ASSERT_EQ(control("-K"), "");
  EXPECT_TRUE(hear("document.ServiceRunning(false);")) << manager->Output();
  EXPECT_EQ(Stop(*manager), 0);
  // The service is deleted only after the manager has stopped.
  EXPECT_EQ(service.Delete(), 0u);
  ::unsetenv("ARVIX_SYSTEM_ROOT");
}

}  // namespace
}  // namespace arvix::test
