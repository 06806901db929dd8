// arvix-manager's page in its own WebKit window, once per theme, with three
// devices in a temporary system root: a picture of the window for each
// theme, while tones play into the devices, is kept as a test artefact (ARVIX_ARTEFACT_DIR/theme_<name>.png) for
// people to look at. A picture fails the test when it is blank or when the
// page did not take the theme (its stored theme, its background's lightness).
// Run under run_on_desktop.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"
#include "support/test_root.h"
#include "support/wait.h"
#include "wav_file.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
const std::string kInstances = R"(HKLM\SOFTWARE\NORVEX\Arvix.drv\instances\)";

struct Theme {
  std::string name;
  bool dark;
};
const Theme kThemes[] = {
    {"square_white", false}, {"square_dark", true}, {"round_white", false}, {"round_dark", true}};

// 0..255: how light a 0xRRGGBB colour looks.
int Lightness(std::uint32_t pixel) {
  const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return (299 * r + 587 * g + 114 * b) / 1000;
}

struct Census {
  std::uint32_t commonest = 0;
  double commonest_share = 1.0;  // of all pixels
  std::size_t colours = 0;
};

Census CensusOf(const platform::WindowImage& image) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const std::uint32_t pixel : image.pixels) ++counts[pixel];
  Census census;
  census.colours = counts.size();
  const auto top = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (top != counts.end()) {
    census.commonest = top->first;
    census.commonest_share = static_cast<double>(top->second) / static_cast<double>(image.pixels.size());
  }
  return census;
}

// Why a picture does not show the page in a theme of that lightness, or "".
std::string Fault(const platform::WindowImage& image, bool dark) {
  if (image.pixels.empty()) return "no pixels";
  const Census census = CensusOf(image);
  if (census.colours < 20 || census.commonest_share > 0.95)
    return "blank: " + std::to_string(census.colours) + " colours, the commonest covers " +
           std::to_string(static_cast<int>(census.commonest_share * 100)) + " %";
  const int light = Lightness(census.commonest);
  if (dark && light > 100) return "the background is light (" + std::to_string(light) + ") in a dark theme";
  if (!dark && light < 160) return "the background is dark (" + std::to_string(light) + ") in a light theme";
  return "";
}

// The page's stored "theme" in WebKit's local storage below `profile`: the
// newest storage file that holds one; values are UTF-16 text. Empty when
// none is found.
std::string StoredTheme(const fs::path& profile) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(profile, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.find("localstorage") != std::string::npos && !name.ends_with("-wal") &&
        !name.ends_with("-shm") && !name.ends_with("-journal"))
      files.emplace_back(it->last_write_time(), it->path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [time, path] : files) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = 'theme'", -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
        const int size = sqlite3_column_bytes(statement, 0);
        for (int i = 0; bytes != nullptr && i + 1 < size; i += 2) value += static_cast<char>(bytes[i]);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (!value.empty()) return value;
  }
  return "";
}

// The files below `folder`, one a line (for failure messages).
std::string Listing(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) text += fs::relative(it->path(), folder).string() + "\n";
  }
  return text;
}

class ThemePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under run_on_desktop";
    if (!platform::IsElevated()) GTEST_SKIP() << "making devices needs administrator rights";
    fs::create_directories(Temp());
  }
  void TearDown() override {
    if (manager_ && manager_->Running()) {
      manager_->Signal("TERM");
      manager_->Wait(kDeadline);
    }
    for (auto& player : players_) player->Kill();
    Run({"arvix-vad", "stop"});
  }

  platform::ProcessOptions Options() const {
    platform::ProcessOptions options = root_.Options();
    // The programs find the driver package beside them.
    options.working_directory = BinDir().string();
    options.set_env["TMPDIR"] = Temp().string();
    options.set_env["ARVIX_SCM_PROGRAM"] = (BinDir() / "arvix-scm").string();
    return options;
  }
  // The manager keeps its window's browser profile in its run's folder here.
  fs::path Temp() const { return root_.Path() / "tmp"; }
  fs::path ConfigFile() const { return root_.Path() / "user-config" / "NORVEX" / "Arvix VDM" / "Arvix VDM.json"; }

  platform::RunResult Run(std::vector<std::string> args) const {
    args[0] = (BinDir() / args[0]).string();
    return platform::RunProgram(args, Options(), kDeadline);
  }
  // Adds a device; its key goes to keys_.
  void AddDevice(const std::string& name, int port) {
    const platform::RunResult added = Run({"arvix-service", "-a"});
    ASSERT_EQ(added.exit_code, 0) << added.output << added.error;
    std::string key = added.output;
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    key = key.substr(key.find_last_of("\n") + 1);
    for (const auto& [value, type, data] : {std::tuple<std::string, std::string, std::string>{"Name", "REG_SZ", name},
                                            {"HttpPort", "REG_DWORD", std::to_string(port)}}) {
      const platform::RunResult set =
          Run({"arvix-reg", "add", kInstances + key, "/v", value, "/t", type, "/d", data, "/f"});
      ASSERT_EQ(set.exit_code, 0) << set.output << set.error;
    }
    keys_.push_back(key);
  }

  // Plays a tone into every device, each at its own level, so that the
  // cards' meters show something; the players end after `seconds`.
  void PlayIntoDevices(int seconds) {
    for (std::size_t d = 0; d < keys_.size(); ++d) {
      const fs::path file = Temp() / ("tone" + std::to_string(d) + ".wav");
      if (!fs::exists(file)) {
        const double level = std::pow(10.0, (-4.0 - 8.0 * static_cast<double>(d)) / 20.0);
        std::vector<int32_t> tone(static_cast<std::size_t>(seconds) * 48000 * 2);
        for (std::size_t i = 0; i < tone.size(); ++i) {
          // The right channel a little quieter than the left.
          const double gain = i % 2 == 0 ? level : level * 0.7;
          tone[i] = static_cast<int32_t>(gain * 2147483647.0 *
                                         std::sin(2 * M_PI * 440.0 * static_cast<double>(i / 2) / 48000));
        }
        std::string error;
        ASSERT_TRUE(vad::WriteWav(file.string(), tone, &error)) << error;
      }
      auto player =
          platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "play", keys_[d], file.string()}, Options());
      ASSERT_TRUE(player);
      players_.push_back(std::move(player));
    }
  }
  void StopPlaying() {
    for (auto& player : players_) {
      player->Kill();
      player->Wait(kDeadline);
    }
    players_.clear();
  }

  TestRoot root_;
  std::vector<std::string> keys_;
  std::unique_ptr<platform::ChildProcess> manager_;
  std::vector<std::unique_ptr<platform::ChildProcess>> players_;
};

TEST_F(ThemePicturesTest, EachThemeShowsThePageInItsOwnColours) {
  // The driver package and its host, as an installation leaves them.
  const platform::RunResult driver = Run({"arvix-service", "-D"});
  ASSERT_EQ(driver.exit_code, 0) << driver.output << driver.error;
  for (const auto& [name, port] : {std::pair<std::string, int>{"Studio One", 41000}, {"Studio Two", 41001},
                                   {"Night Desk", 41002}}) {
    ASSERT_NO_FATAL_FAILURE(AddDevice(name, port));
  }
  // The service plays the devices, so the cards show their meters.
  for (const char* step : {"-I", "-S"}) {
    const platform::RunResult done = Run({"arvix-service", step});
    ASSERT_EQ(done.exit_code, 0) << step << ": " << done.output << done.error;
  }
  const fs::path artefacts = ARVIX_ARTEFACT_DIR;
  fs::create_directories(artefacts);
  const std::string title = "NORVEX Arvix (Driver Mode) - Administrator";
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    // The theme as the manager keeps it between runs; its page stores it.
    fs::create_directories(ConfigFile().parent_path());
    std::ofstream(ConfigFile()) << R"({"main":{"left":0,"top":0,"width":1100,"height":720,"maximize":false},)"
                                << R"("parameters":{"Theme":")" << theme.name << R"(","RefreshRate":100}})";
    std::string error;
    manager_ = platform::ChildProcess::Start({(BinDir() / "arvix-manager").string(), "-t"}, Options(), &error);
    ASSERT_TRUE(manager_) << error;
    ASSERT_TRUE(manager_->WaitForOutput("Start Web Server HTTP running at", kDeadline)) << manager_->Error();
    std::optional<platform::NativeWindow> window;
    ASSERT_TRUE(Eventually([&] {
      window = platform::FindTopLevelWindow(title);
      return window && platform::IsTopLevelWindowVisible(*window);
    }, kDeadline)) << manager_->Output();

    // Painted: the picture shows the page in the theme's lightness; then
    // the cards get a moment to link to their devices and show the tones.
    ASSERT_NO_FATAL_FAILURE(PlayIntoDevices(20));
    std::optional<platform::WindowImage> image;
    std::string fault = "no picture";
    Eventually([&] {
      image = platform::CaptureWindow(*window);
      fault = image ? Fault(*image, theme.dark) : "no picture";
      return fault.empty();
    }, kDeadline);
    std::this_thread::sleep_for(3s);
    if (auto later = platform::CaptureWindow(*window)) {
      image = later;
      fault = Fault(*image, theme.dark);
    }
    StopPlaying();
    const fs::path picture = artefacts / ("theme_" + theme.name + ".png");
    ASSERT_TRUE(image) << "no picture of the window";
    EXPECT_TRUE(platform::SaveWindowImagePng(*image, picture)) << picture;
    std::cout << "picture of the " << theme.name << " theme: " << picture.string() << "\n";
    EXPECT_EQ(fault, "") << picture;

    // The page stored the theme it shows (WebKit writes its storage to
    // disk a moment after the page changed it).
    std::string stored;
    Eventually([&] { return (stored = StoredTheme(Temp())) == theme.name; }, 10s);
    EXPECT_EQ(stored, theme.name) << "the page's stored theme; files of the run:\n" << Listing(Temp());

    manager_->Signal("TERM");
    EXPECT_EQ(manager_->Wait(kDeadline), 0);
    manager_.reset();
  }
}

}  // namespace
}  // namespace arvix::test
