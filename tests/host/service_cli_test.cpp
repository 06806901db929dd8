// arvix-service's command line, run as a real process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/proc_status.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using arvix::test::BinDir;
using arvix::test::TestRoot;
using arvix::test::WaitUntilCatching;
using namespace std::chrono_literals;

// The built service binary. Each test runs it as a separate process.
std::string Service() { return (BinDir() / "arvix-service").string(); }

// Compared byte for byte with what the program prints, so any change to an option's text must be
// mirrored here.
const char* const kUsageBody =
    "  -h,--help                   : print this help\n"
    "  -V,--version                : get version\n"
    "  -v,--verbose                : be more verbose\n"
    "  -e,--event-log              : log to Windows'event log\n"
    "  -D,--install-driver         : install driver\n"
    "  -a,--add-device             : add device\n"
    "  -r,--remove-device=ID       : remove device (use 'all' to remove all)\n"
    "  -b,--reboot-info            : if reboot is needed, returns 2 instead of asking user\n"
    "  -I,--install-service        : installs the service\n"
    "  -U,--uninstall-service      : uninstalls the service\n"
    "  -S,--start-service          : starts the service\n"
    "  -R,--restart-service        : restarts the service\n"
    "  -K,--stop-service           : stops the service\n"
    "  -P,--set-service-parameters : set the service parameters\n";

// Signal numbers as passed to WaitUntilCatching. Waiting for the handler before signalling avoids
// killing the process with the default action, which would give a nonzero end.
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// The program name in the first line is argv[0], so the expectation uses the full path from
// Service().
std::string Usage(const std::string& program) { return "Usage: " + program + " [options]\n" + kUsageBody; }

TEST(ServiceCommandLine, VersionAndHelp) {
  TestRoot root;
  auto version = platform::RunProgram({Service(), "-V"}, root.Options());
  EXPECT_EQ(version.exit_code, 0);
  // The version goes to stdout with a newline, and stderr stays empty.
  EXPECT_EQ(version.output, "1.0.0.13\n");
  EXPECT_EQ(version.error, "");

  // Options before -h still count; -h ends the program at once.
  auto help = platform::RunProgram({Service(), "-v", "--help", "-x"}, root.Options());
  // The -x after --help is never parsed, so it produces no error.
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output, Usage(Service()));
  EXPECT_EQ(help.error, "");
}

TEST(ServiceCommandLine, BadOptionsPrintDiagnosticInvalidParameterAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;  // after "<program>: "; empty for none
    // The character reported in "Invalid command line parameter": the letter itself for an unknown
    // short option, and '?' for every other case in the table.
    char shown;
  };
  // For "-vx", -v is accepted and x, in the same cluster, is the unknown one. "--ver" is ambiguous
  // because it prefixes both --verbose and --version.
  const std::vector<Case> cases = {
      {{"-x"}, "unknown option -- x", 'x'},
      {{"-vx"}, "unknown option -- x", 'x'},
      {{"-r"}, "option requires an argument -- r", '?'},
      {{"--remove-device"}, "option requires an argument -- remove-device", '?'},
      {{"--ver"}, "ambiguous option -- ver", '?'},
      {{"--version=2"}, "option doesn't take an argument -- version", '?'},
      {{"--bogus"}, "unknown option -- bogus", '?'},
  };
  TestRoot root;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Service()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Labels each failure with the case's argument.
    SCOPED_TRACE(argv.back());
    auto run = platform::RunProgram(argv, root.Options());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, "");
    // The expected stderr is the diagnostic, then the invalid-parameter line, then the full usage.
    // stdout stays empty and the exit code is 1.
    const std::string expected = Service() + ": " + c.diagnostic + "\n" +
                                 "Invalid command line parameter " + c.shown + "\n" + Usage(Service());
    EXPECT_EQ(run.error, expected);
  }
}

TEST(ServiceCommandLine, ConsoleRunLogsAndEndsWithExitZeroOnCtrlC) {
  TestRoot root;
  auto options = root.Options();
  auto quiet = platform::ChildProcess::Start({Service()}, options);
  ASSERT_TRUE(quiet);
  // The test waits for the version line, so the startup log exists before the interrupt.
  ASSERT_TRUE(quiet->WaitForOutput("Arvix Version 1.0.0.13", 10s, true)) << quiet->Error();
  ASSERT_TRUE(WaitUntilCatching(quiet->Pid(), kSigInt, 10s));
  ASSERT_TRUE(quiet->Signal("INT"));
  ASSERT_EQ(quiet->Wait(10s), 0) << quiet->Error();
  // INFO is written at the default verbosity, VERB and beyond are not.
  EXPECT_NE(quiet->Error().find(" INFO  [MAIN] Arvix Version 1.0.0.13\n"), std::string::npos) << quiet->Error();
  // At default verbosity there is no VERB line, and therefore no VERB5 handler message.
  EXPECT_EQ(quiet->Error().find("VERB"), std::string::npos) << quiet->Error();
  EXPECT_EQ(quiet->Error().find("Interrupt Caught, leaving"), std::string::npos);

  // Five -v admit VERB5: the handler's message appears, on its own thread
  // (no thread name).
  auto verbose = platform::ChildProcess::Start({Service(), "-vvvvv"}, options);
  ASSERT_TRUE(verbose);
  ASSERT_TRUE(verbose->WaitForOutput("Arvix Version 1.0.0.13", 10s, true)) << verbose->Error();
  ASSERT_TRUE(WaitUntilCatching(verbose->Pid(), kSigTerm, 10s));
  ASSERT_TRUE(verbose->Signal("TERM"));
  ASSERT_EQ(verbose->Wait(10s), 0) << verbose->Error();
  // The line has no "[MAIN]" between the level and the text, because the handler runs on a thread
  // without a name.
  EXPECT_NE(verbose->Error().find(" VERB5 Interrupt Caught, leaving\n"), std::string::npos) << verbose->Error();
}

// Returns "" if the file cannot be opened.
std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(ServiceCommandLine, ConsoleRunKeepsTheProgramNameForTools) {
  TestRoot root;
  auto run = platform::ChildProcess::Start({Service()}, root.Options());
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->WaitForOutput("Arvix Version 1.0.0.13", 10s, true)) << run->Error();
  ASSERT_TRUE(WaitUntilCatching(run->Pid(), kSigInt, 10s));
  const fs::path proc = "/proc/" + std::to_string(run->Pid());
  // /proc/<pid>/comm is the kernel's name for the process, which pgrep -x matches against.
  EXPECT_EQ(ReadFirstLine(proc / "comm"), "arvix-service");
  // No thread carries the log's name for the main thread as its system name.
  for (const auto& task : fs::directory_iterator(proc / "task")) {
    EXPECT_NE(ReadFirstLine(task.path() / "comm"), "MAIN") << task.path();
  }
  const auto found = platform::RunProgram({"/usr/bin/pgrep", "-x", "arvix-service"}, root.Options());
  // The leading "\n" makes only whole lines match. For example, pid 12 does not match inside
  // "112\n".
  EXPECT_NE(("\n" + found.output).find("\n" + std::to_string(run->Pid()) + "\n"), std::string::npos)
      << found.output;
  // The log still names the main thread.
  ASSERT_TRUE(run->Signal("INT"));
  ASSERT_EQ(run->Wait(10s), 0) << run->Error();
  EXPECT_NE(run->Error().find(" INFO  [MAIN] Arvix Version"), std::string::npos) << run->Error();
}

TEST(ServiceCommandLine, UnloadableLibraryIsFatalAndExitsOne) {
  // The service loads its library only from its own folder: run a copy of
  // it next to a library that lacks a mandatory function.
  TestRoot root;
  // A private bin folder under the test root, so the copied service sits beside the library the
  // test chooses.
  const fs::path bin = root.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(Service(), bin / "arvix-service");
  fs::copy_file(BinDir() / "fixtures/no_monotostereo_planar/norvex.arvix.so", bin / "norvex.arvix.so");
  auto run = platform::RunProgram({(bin / "arvix-service").string()}, root.Options(), 20s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error.find("FATAL [MAIN] norvex.arvix.so can not be loaded\n"), std::string::npos) << run.error;
  // The fatal error comes before the version is logged.
  EXPECT_EQ(run.error.find("Arvix Version"), std::string::npos) << "nothing else may start";

  // No library at all: the same.
  fs::remove(bin / "norvex.arvix.so");
  run = platform::RunProgram({(bin / "arvix-service").string()}, root.Options(), 20s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error.find("norvex.arvix.so can not be loaded"), std::string::npos) << run.error;
}

TEST(ServiceCommandLine, WorkingDirectoryIsNeverSearchedForTheLibrary) {
  TestRoot root;
  const fs::path bin = root.Path() / "bin";
  const fs::path cwd = root.Path() / "cwd";
  fs::create_directories(bin);
  fs::create_directories(cwd);
  fs::copy_file(Service(), bin / "arvix-service");
  // A valid library is present only in the working directory, and the service must still fail to
  // load it.
  fs::copy_file(BinDir() / "norvex.arvix.so", cwd / "norvex.arvix.so");
  auto options = root.Options();
  options.working_directory = cwd.string();
  auto run = platform::RunProgram({(bin / "arvix-service").string()}, options, 20s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error.find("norvex.arvix.so can not be loaded"), std::string::npos) << run.error;
}

}  // namespace

namespace {

TEST(ServiceCommandLine, EventLogSourceFollowsInstallAndUninstallWithE) {
  TestRoot root;
  const std::string reg = (BinDir() / "arvix-reg").string();
  const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Arvix.drv";
  // The installed service logs to the event log: into a file of the root.
  platform::ProcessOptions options = root.Options();
  // Points the service's event log writes at a file inside the test root.
  options.set_env["ARVIX_EVENT_LOG_FILE"] = (root.Path() / "events.log").string();

  // -e with -P stores only the parameters: no source is registered.
  auto parameters = platform::RunProgram({Service(), "-e", "-P"}, options);
  EXPECT_EQ(parameters.output, "");
  // Exit code 1 from the query means the key does not exist.
  EXPECT_EQ(platform::RunProgram({reg, "query", key}, root.Options()).exit_code, 1);

  auto install = platform::RunProgram({Service(), "-e", "-I"}, options);
  // One line for the source registration and one for the service operation.
  EXPECT_EQ(install.output, "EventLog registration success\nService Operation Successful\n");
  EXPECT_EQ(install.exit_code, 0) << install.error;
  auto types = platform::RunProgram({reg, "query", key, "/v", "TypesSupported"}, root.Options());
  EXPECT_EQ(types.exit_code, 0) << types.error;
  EXPECT_NE(types.output.find("REG_DWORD"), std::string::npos) << types.output;
  EXPECT_NE(types.output.find("0x7"), std::string::npos) << types.output;

  // A second registration leaves the first alone and says nothing.
  auto again = platform::RunProgram({Service(), "-I", "-e", "-I"}, options);
  // Although -I is given twice, only one success line appears, and there is no registration line.
  EXPECT_EQ(again.output, "Service Operation Successful\n");

  auto uninstall = platform::RunProgram({Service(), "-e", "-U"}, options);
  EXPECT_EQ(uninstall.output, "EventLog unregistration done\nService Operation Successful\n");
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.error;
  // After uninstalling, the query fails again because the source key is gone.
  EXPECT_EQ(platform::RunProgram({reg, "query", key}, root.Options()).exit_code, 1);
}

}  // namespace

namespace {

TEST(ServiceCommandLine, RunOnAFreshMachineCreatesKeysGlobalsAndSavePath) {
  TestRoot root;
  const std::string reg = (BinDir() / "arvix-reg").string();
  auto run = platform::ChildProcess::Start({Service()}, root.Options());
  ASSERT_TRUE(run);
  // The test root starts empty, so everything checked below must be created during startup.
  // Waiting for the handler ensures the run ends through it, with exit code 0.
  ASSERT_TRUE(WaitUntilCatching(run->Pid(), kSigInt, 10s)) << run->Error();
  ASSERT_TRUE(run->Signal("INT"));
  ASSERT_EQ(run->Wait(10s), 0) << run->Error();

  EXPECT_TRUE(fs::is_directory(root.Path() / "ProgramData" / "NORVEX" / "Arvix.drv"));
  EXPECT_EQ(platform::RunProgram({reg, "query", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances"}, root.Options()).exit_code, 0);
  // Each value must exist as REG_SZ. Their contents are not checked.
  for (const char* value : {"SSLCertificate", "SSLPrivate", "AdminPassword"}) {
    auto query = platform::RunProgram(
        {reg, "query", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\parameters", "/v", value}, root.Options());
    EXPECT_EQ(query.exit_code, 0) << value << ": " << query.error;
    EXPECT_NE(query.output.find("REG_SZ"), std::string::npos) << query.output;
  }
}

}  // namespace
