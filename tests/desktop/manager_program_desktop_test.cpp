// arvix-manager on a display: the single-instance rule raising the running
// window, the two modes side by side, the tray's "Close", the window's
// geometry kept between runs, and the served page in the window. Run under
// run_on_desktop; the cases named Unprivileged* need a manager without
// administrator rights (tray mode) and run under run_manager_unprivileged,
// the cases named Elevated* need a manager with them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;
const std::string kTitle = "NORVEX Arvix (Driver Mode)";

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
  return arvix::test::Eventually(condition, deadline);
}

class ManagerDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under run_on_desktop";
    fs::create_directories(Temp());
    // The machine's part of the registry as an administrator prepared it
    // (run_manager_unprivileged).
    if (const char* prepared = std::getenv("ARVIX_TEST_MACHINE_REGISTRY")) {
      fs::copy(prepared, root_.Path() / "registry", fs::copy_options::recursive);
    }
  }
  void TearDown() override {
    for (auto& manager : managers_) {
      if (manager->Running()) {
        manager->Signal("TERM");
        manager->Wait(kDeadline);
      }
    }
  }
  fs::path Temp() const { return root_.Path() / "tmp"; }
  fs::path ConfigFile() const { return root_.Path() / "user-config" / "NORVEX" / "Arvix VDM" / "Arvix VDM.json"; }
  platform::ProcessOptions Options() const {
    platform::ProcessOptions options = root_.Options();
    options.set_env["TMPDIR"] = Temp().string();
    options.set_env["ARVIX_SCM_PROGRAM"] = (BinDir() / "arvix-scm").string();
    return options;
  }
  std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), (BinDir() / "arvix-manager").string());
    return args;
  }
  size_t RunFolders() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(Temp())) count += entry.path().filename().string().rfind("vdm", 0) == 0;
    return count;
  }
  // Starts a manager and waits until its web server serves.
  platform::ChildProcess* Start(const std::vector<std::string>& args) {
    std::string error;
    auto manager = platform::ChildProcess::Start(Command(args), Options(), &error);
    EXPECT_TRUE(manager) << error;
    if (!manager) return nullptr;
    EXPECT_TRUE(manager->WaitForOutput("Start Web Server HTTP running at", kDeadline)) << manager->Error();
    managers_.push_back(std::move(manager));
    return managers_.back().get();
  }
  // The manager's window once it is found by its title (and, with
  // `visible`, shown).
  static std::optional<platform::NativeWindow> WindowOf(const std::string& title, bool visible) {
    std::optional<platform::NativeWindow> found;
    Eventually([&] {
      found = platform::FindTopLevelWindow(title);
      return found && (!visible || platform::IsTopLevelWindowVisible(*found));
    });
    return found;
  }

  TestRoot root_;
  std::vector<std::unique_ptr<platform::ChildProcess>> managers_;
};

TEST_F(ManagerDesktopTest, UnprivilegedSecondStartShowsTheHiddenWindowAndANoTrayManagerRunsBeside) {
  if (platform::IsElevated()) GTEST_SKIP() << "tray mode needs a manager without administrator rights";
  platform::ChildProcess* first = Start({"-m"});
  ASSERT_TRUE(first);
  // Minimized to the tray: the window exists but is hidden.
  ASSERT_TRUE(Eventually([] {
    const auto window = platform::FindTopLevelWindow(kTitle);
    return window && !platform::IsTopLevelWindowVisible(*window);
  })) << first->Output() << first->Error();
  ASSERT_EQ(RunFolders(), 1u);

  const platform::RunResult second = platform::RunProgram(Command({}), Options(), kDeadline);
  EXPECT_EQ(second.exit_code, 0) << second.error;
  EXPECT_EQ(second.output, "");
  EXPECT_TRUE(WindowOf(kTitle, true)) << "the running manager's window was not shown";
  EXPECT_EQ(RunFolders(), 1u) << "the second start made a temporary folder";
  EXPECT_TRUE(first->Running());

  // No-tray mode takes the other lock: it runs beside the tray-mode one.
  platform::ChildProcess* notray = Start({"-t"});
  ASSERT_TRUE(notray);
  EXPECT_TRUE(notray->Running());
  EXPECT_EQ(RunFolders(), 2u);
  EXPECT_TRUE(fs::exists(Temp() / "norvexarvixdrv.lock"));
  EXPECT_TRUE(fs::exists(Temp() / "norvexarvixdrvadmin.lock"));
  notray->Signal("TERM");
  EXPECT_EQ(notray->Wait(kDeadline), 0);
  EXPECT_TRUE(first->Running());
  EXPECT_FALSE(fs::exists(Temp() / "norvexarvixdrvadmin.lock"));
}

TEST_F(ManagerDesktopTest, UnprivilegedTheTraysCloseEndsTheProgram) {
  if (platform::IsElevated()) GTEST_SKIP() << "tray mode needs a manager without administrator rights";
  if (platform::RunProgram({"/usr/bin/python3", "-c", "from gi.repository import Gio"}, {}, 10s).exit_code != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with GObject introspection (python3-gi) for the notification-area host";
  auto host = platform::ChildProcess::Start({"/usr/bin/python3", ARVIX_SNI_WATCHER, "--click", "Close"});
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->WaitForOutput("ready", kDeadline)) << host->Error();

  platform::ChildProcess* manager = Start({});
  ASSERT_TRUE(manager);
  // The host saw the icon with its menu and clicks "Close"; the manager may
  // be gone before it answers the click.
  ASSERT_TRUE(host->WaitForOutput("item Close\n", kDeadline)) << host->Output() << host->Error();
  EXPECT_NE(host->Output().find("title " + kTitle + "\nitem Open\nitem -\nitem Close\n"), std::string::npos)
      << host->Output();
  EXPECT_EQ(manager->Wait(kDeadline), 0) << manager->Error();
  EXPECT_EQ(RunFolders(), 0u);
  EXPECT_TRUE(fs::exists(ConfigFile()));
}

TEST_F(ManagerDesktopTest, UnprivilegedTheWindowsGeometryIsReadAtStartAndWrittenAtExit) {
  if (platform::RunProgram({"/usr/bin/python3", "-c", "import gi; gi.require_version('GdkX11', '3.0')"}, {}, 10s)
          .exit_code != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with GdkX11 introspection to move the window";
  fs::create_directories(ConfigFile().parent_path());
  std::ofstream(ConfigFile()) << R"({"main":{"left":120,"top":90,"width":640,"height":420,"maximize":false},)"
                                 R"("parameters":{"Theme":"round_white","RefreshRate":100}})";
  platform::ChildProcess* manager = Start({"-t"});
  ASSERT_TRUE(manager);
  const auto window = WindowOf(kTitle, true);
  ASSERT_TRUE(window);
  std::optional<platform::WindowImage> image;
  EXPECT_TRUE(Eventually([&] {
    image = platform::CaptureWindow(*window);
    return image && image->width == 640 && image->height == 420;
  })) << (image ? std::to_string(image->width) + "x" + std::to_string(image->height) : "no picture");

  const platform::RunResult moved =
      platform::RunProgram({"/usr/bin/python3", ARVIX_MOVE_WINDOW, std::to_string(window->value), "300", "200", "720", "480"},
                           {}, kDeadline);
  ASSERT_EQ(moved.exit_code, 0) << moved.error;
  EXPECT_TRUE(Eventually([&] {
    image = platform::CaptureWindow(*window);
    return image && image->width == 720 && image->height == 480;
  }));
  // The hook's reports reach the configuration before the exit.
  std::this_thread::sleep_for(500ms);
  manager->Signal("TERM");
  ASSERT_EQ(manager->Wait(kDeadline), 0);
  const json saved = json::parse(ReadTextFile(ConfigFile()), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << ReadTextFile(ConfigFile());
  EXPECT_EQ(saved["main"]["width"], 720) << saved.dump();
  EXPECT_EQ(saved["main"]["height"], 480) << saved.dump();
  EXPECT_NE(saved["main"]["left"], 120) << saved.dump();
  EXPECT_NE(saved["main"]["top"], 90) << saved.dump();
  EXPECT_EQ(saved["main"]["maximize"], false) << saved.dump();
  EXPECT_EQ(saved["parameters"]["Theme"], "round_white") << saved.dump();
}

TEST_F(ManagerDesktopTest, ElevatedTheWindowShowsTheServedPage) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the elevated title needs administrator rights";
  // The light theme: a painted page is mostly light, an empty window black.
  fs::create_directories(ConfigFile().parent_path());
  std::ofstream(ConfigFile()) << R"({"parameters":{"Theme":"round_white","RefreshRate":20}})";
  platform::ChildProcess* manager = Start({"-t", "-m"});
  ASSERT_TRUE(manager);
  // Elevated: the title says so, and -m has no effect in no-tray mode.
  const auto window = WindowOf(kTitle + " - Administrator", true);
  ASSERT_TRUE(window) << manager->Output();
  // The page is in the window, as a person sees it on the screen: mostly the
  // light theme's background, in more than a few colours (text, borders).
  std::size_t light = 0;
  std::set<std::uint32_t> colours;
  std::optional<platform::WindowImage> image;
  const bool painted = Eventually([&] {
    image = platform::CaptureWindow(*window);
    if (!image || image->pixels.empty()) return false;
    light = 0;
    for (const std::uint32_t pixel : image->pixels) {
      light += ((pixel >> 16) & 0xff) > 200 && ((pixel >> 8) & 0xff) > 200 && (pixel & 0xff) > 200;
    }
    colours = std::set<std::uint32_t>(image->pixels.begin(), image->pixels.end());
    return light > image->pixels.size() / 2 && colours.size() > 5;
  });
  if (image) platform::SaveWindowImagePng(*image, ::testing::TempDir() + "/arvix-manager-window.png");
  EXPECT_TRUE(painted) << light << " light pixels, " << colours.size() << " colours (picture in "
                       << ::testing::TempDir() << ")";
  manager->Signal("TERM");
  EXPECT_EQ(manager->Wait(kDeadline), 0);
}

}  // namespace
}  // namespace arvix::test
