/*
 * Exercises the file configuration against a real temporary folder. Each fixture test points
 * $XDG_CONFIG_HOME at a fresh directory and calls Initialize. It then checks the fields, the
 * written bytes, the file's permissions and the Load error codes, read back through errors::As. A
 * folder or links in the file's place show which paths are read or written. A parameterized suite
 * feeds INI text straight to ApplyOldIniText.
 */
#include "vdm/file_config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vdm/file_config_ini.h"

namespace vdm {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// step reads it or runs Initialize.
void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A private roaming folder ($XDG_CONFIG_HOME) for each test.
class FileConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which needs a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/arvix-fileconfig-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The previous value is kept so that TearDown can restore it, or unset the variable when there
    // was none.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Mirrors the path Initialize builds: the roaming root, a fixed top folder, then the name passed
  // to Initialize.
  fs::path Folder() const { return root_ / "NORVEX" / "Arvix VDM"; }
  fs::path Json() const { return Folder() / "Arvix VDM.json"; }
  fs::path Ini() const { return Folder() / "Arvix VDM.ini"; }

  fs::path root_;
  std::optional<std::string> saved_;
};

// The exact text Save writes for default records: one tab per level, members in encoding order, an
// empty Theme and no newline after the closing brace.
constexpr const char* kDefaultText =
    "{\n"
    "\t\"main\": {\n"
    "\t\t\"left\": -1,\n"
    "\t\t\"top\": -1,\n"
    "\t\t\"width\": 1024,\n"
    "\t\t\"height\": 800,\n"
    "\t\t\"maximize\": true\n"
    "\t},\n"
    "\t\"parameters\": {\n"
    "\t\t\"Theme\": \"\",\n"
    "\t\t\"RefreshRate\": 0\n"
    "\t}\n"
    "}";

TEST_F(FileConfigTest, FirstStartKeepsTheDefaultsAndWritesTheFileOnlyAtSave) {
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_TRUE(fs::is_directory(Folder()));
  EXPECT_EQ(config.FileName(), Json().string());
  // Initialize only creates the folder; with neither file present, nothing is written until Save.
  EXPECT_FALSE(fs::exists(Json()));
  EXPECT_EQ(config.Main.Left, -1);
  EXPECT_EQ(config.Main.Top, -1);
  EXPECT_EQ(config.Main.Width, 1024);
  EXPECT_EQ(config.Main.Height, 800);
  EXPECT_TRUE(config.Main.Maximize);

  ASSERT_FALSE(config.Save());
  EXPECT_EQ(ReadAll(Json()), kDefaultText);
  // Save requests 0644, and the test expects exactly rw-r--r--.
  EXPECT_EQ(fs::status(Json()).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
  // Nothing but the file is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(FileConfigTest, SavedValuesComeBackAtTheNextStart) {
  FileConfig first;
  first.Initialize("Arvix VDM");
  first.Main = WndPos{10, 20, 640, 480, false};
  first.UserParam = UserParameters{"<light & bright>", 50};
  ASSERT_FALSE(first.Save());
  const std::string text = ReadAll(Json());
  EXPECT_NE(text.find("\t\t\"Theme\": \"\\u003clight \\u0026 bright\\u003e\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\t\"maximize\": false\n"), std::string::npos) << text;

  FileConfig second;
  second.Initialize("Arvix VDM");
  EXPECT_EQ(second.Main.Left, 10);
  EXPECT_EQ(second.Main.Top, 20);
  EXPECT_EQ(second.Main.Width, 640);
  EXPECT_EQ(second.Main.Height, 480);
  EXPECT_FALSE(second.Main.Maximize);
  EXPECT_EQ(second.UserParam.Theme, "<light & bright>");
  EXPECT_EQ(second.UserParam.RefreshRate, 50);
}

TEST_F(FileConfigTest, InvalidJsonKeepsTheDefaultsAndIsOverwrittenAtSave) {
  fs::create_directories(Folder());
  // This truncated JSON fails to parse. Initialize ignores the Load error, so the defaults stay.
  WriteAll(Json(), "{\"main\": {\"left\": 5,");
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_EQ(config.Main.Left, -1);
  EXPECT_TRUE(config.Main.Maximize);

  // Load is run again to get the error that Initialize discarded: code 2, with text "status 2: err
  // " followed by the inner error.
  const errors::Error err = config.Load();
  ASSERT_TRUE(err);
  const FileConfigError* detail = errors::As<FileConfigError>(err);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Code, 2);
  EXPECT_EQ(err.Text(), "status 2: err " + detail->Err.Text());

  ASSERT_FALSE(config.Save());
  EXPECT_EQ(ReadAll(Json()), kDefaultText);
}

TEST_F(FileConfigTest, LoadFailuresCarryTheirCodes) {
  FileConfig unnamed;
  const errors::Error no_name = unnamed.Load();
  ASSERT_NE(errors::As<FileConfigError>(no_name), nullptr);
  EXPECT_EQ(errors::As<FileConfigError>(no_name)->Code, 0);
  EXPECT_TRUE(unnamed.Save());

  FileConfig config;
  config.Initialize("Arvix VDM");
  const errors::Error unreadable = config.Load();  // no file yet
  ASSERT_NE(errors::As<FileConfigError>(unreadable), nullptr);
  EXPECT_EQ(errors::As<FileConfigError>(unreadable)->Code, 1);
  // The open failure's text comes from errno, here the message for a missing file, after "open "
  // and the path.
  EXPECT_EQ(unreadable.Text(), "status 1: err open " + Json().string() + ": No such file or directory");
}

// A file name that is taken by a folder cannot be read: the defaults stay
// and the start goes on.
TEST_F(FileConfigTest, AFolderInPlaceOfTheFileKeepsTheDefaults) {
  // Makes a directory at the JSON file's own path. fs::status reports a directory, so the read
  // stops before opening.
  fs::create_directories(Json());
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_EQ(config.Main.Width, 1024);
  EXPECT_TRUE(config.Main.Maximize);

  const errors::Error err = config.Load();
  ASSERT_NE(errors::As<FileConfigError>(err), nullptr);
  EXPECT_EQ(errors::As<FileConfigError>(err)->Code, 1);
  EXPECT_NE(err.Text().find(Json().string()), std::string::npos) << err.Text();
}

// Only a regular file is read: a link to a device that never ends (or a
// pipe that nobody writes) would hold the start for good.
TEST_F(FileConfigTest, ALinkToADeviceIsNotRead) {
  fs::create_directories(Folder());
  // fs::status follows the link and sees a character device, so the read is refused before any
  // byte of the endless device is taken.
  fs::create_symlink("/dev/zero", Json());
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_EQ(config.Main.Height, 800);
  const errors::Error err = config.Load();
  ASSERT_NE(errors::As<FileConfigError>(err), nullptr);
  EXPECT_EQ(errors::As<FileConfigError>(err)->Code, 1);
  EXPECT_EQ(err.Text(), "status 1: err read " + Json().string() + ": not a regular file");
}

// A user who keeps the file elsewhere and links it here keeps the link.
TEST_F(FileConfigTest, ALinkedFileIsWrittenThroughTheLink) {
  fs::create_directories(Folder());
  fs::create_directories(root_ / "kept");
  const fs::path target = root_ / "kept" / "window.json";
  WriteAll(target, kDefaultText);
  fs::create_symlink(target, Json());

  FileConfig config;
  config.Initialize("Arvix VDM");
  config.Main.Width = 640;
  // Save resolves the link with weakly_canonical and replaces the target. The target then holds
  // width 640, and the link is still a link.
  ASSERT_FALSE(config.Save());
  EXPECT_TRUE(fs::is_symlink(Json()));
  EXPECT_NE(ReadAll(target).find("\"width\": 640"), std::string::npos) << ReadAll(target);
}

TEST_F(FileConfigTest, MismatchedValueKeepsItsFieldAndTheOthersAreRead) {
  fs::create_directories(Folder());
  // "MAIN" and "Width" match despite their case. The string "far" for left and the number 1 for
  // maximize are wrong types, so those fields keep -1 and true. Top, width and Theme are read, and
  // the first mismatch makes Load return code 2.
  WriteAll(Json(), R"({"MAIN": {"left": "far", "top": 30, "Width": 700, "maximize": 1}, "parameters": {"Theme": "x"}})");
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_EQ(config.Main.Left, -1);
  EXPECT_EQ(config.Main.Top, 30);
  EXPECT_EQ(config.Main.Width, 700);
  EXPECT_TRUE(config.Main.Maximize);
  EXPECT_EQ(config.UserParam.Theme, "x");
  const errors::Error err = config.Load();
  ASSERT_NE(errors::As<FileConfigError>(err), nullptr);
  EXPECT_EQ(errors::As<FileConfigError>(err)->Code, 2);
}

TEST_F(FileConfigTest, IniFileIsMigratedIntoJsonAndRemoved) {
  fs::create_directories(Folder());
  // left=-5 is rejected as negative, so Left stays -1 while the other keys apply. The INI is
  // removed, and the saved JSON brings top and maximize back for the second object.
  WriteAll(Ini(), "[main]\nwidth = 900\nheight = 700\nleft = -5\ntop = 40\nmaximize = false\n");
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_FALSE(fs::exists(Ini()));
  ASSERT_TRUE(fs::exists(Json()));
  EXPECT_EQ(config.Main.Left, -1);
  EXPECT_EQ(config.Main.Top, 40);
  EXPECT_EQ(config.Main.Width, 900);
  EXPECT_EQ(config.Main.Height, 700);
  EXPECT_FALSE(config.Main.Maximize);
  FileConfig again;
  again.Initialize("Arvix VDM");
  EXPECT_EQ(again.Main.Top, 40);
  EXPECT_FALSE(again.Main.Maximize);
}

TEST_F(FileConfigTest, JsonWinsOverIni) {
  fs::create_directories(Folder());
  WriteAll(Ini(), "[main]\nwidth = 900\n");
  FileConfig first;
  first.Initialize("Arvix VDM");  // migrates
  // Once the JSON exists, Initialize loads it and leaves the INI alone. The rewritten width 300 is
  // ignored, and the INI file stays.
  WriteAll(Ini(), "[main]\nwidth = 300\n");
  FileConfig second;
  second.Initialize("Arvix VDM");
  EXPECT_EQ(second.Main.Width, 900);
  EXPECT_TRUE(fs::exists(Ini()));
}

// The older file is read only when it is a regular file too.
TEST_F(FileConfigTest, AnOldFileThatLinksToADeviceIsNotRead) {
  fs::create_directories(Folder());
  // The read of the linked INI fails and changes nothing, yet Initialize still saves a JSON file
  // with the defaults.
  fs::create_symlink("/dev/zero", Ini());
  FileConfig config;
  config.Initialize("Arvix VDM");
  EXPECT_EQ(config.Main.Width, 1024);
  EXPECT_TRUE(fs::exists(Json()));
}

TEST_F(FileConfigTest, FolderThatCannotBeMadeEndsTheProgram) {
  // A plain file at the top folder's path makes directory creation fail, so Initialize calls
  // plog::Fatal. The test expects the process to exit with status 1.
  WriteAll(root_ / "NORVEX", "a file where the folder should be");
  // The threadsafe style runs the death statement in a re-executed test binary rather than a
  // forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FileConfig config;
        config.Initialize("Arvix VDM");
      },
      ::testing::ExitedWithCode(1), "");
}

// name becomes the case's test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct IniCase {
  const char* name;
  const char* text;
  WndPos expected;
};

class OldIniTest : public ::testing::TestWithParam<IniCase> {};

// Each case starts from a default WndPos, so an expected -1, 1024, 800 or true means that key was
// not applied.
TEST_P(OldIniTest, AppliesWhatParses) {
  WndPos pos;
  ApplyOldIniText(GetParam().text, pos);
  const WndPos& want = GetParam().expected;
  EXPECT_EQ(pos.Left, want.Left);
  EXPECT_EQ(pos.Top, want.Top);
  EXPECT_EQ(pos.Width, want.Width);
  EXPECT_EQ(pos.Height, want.Height);
  EXPECT_EQ(pos.Maximize, want.Maximize);
}

// "[Main]" differs in case from "main", so it is skipped. Keys before any header and an explicit
// "[DEFAULT]" both land in the default section. 4294967296 overflows int32 in from_chars, and
// "12px" leaves characters after the number. A line without '=' makes the parser return nonzero,
// so even the width=33 above it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, OldIniTest,
    ::testing::Values(
        IniCase{"all_keys", "[main]\nleft=5\ntop=6\nwidth=700\nheight=500\nmaximize=true\n", {5, 6, 700, 500, true}},
        IniCase{"negative_left_keeps_default", "[main]\nleft=-5\n", {-1, -1, 1024, 800, true}},
        IniCase{"maximize_false", "[main]\nmaximize=false\n", {-1, -1, 1024, 800, false}},
        IniCase{"maximize_zero", "[main]\nmaximize=0\n", {-1, -1, 1024, 800, false}},
        IniCase{"maximize_not_a_bool", "[main]\nmaximize=maybe\n", {-1, -1, 1024, 800, true}},
        IniCase{"not_a_number", "[main]\nwidth=wide\nheight=12px\ntop=7\n", {-1, 7, 1024, 800, true}},
        IniCase{"beyond_32_bits", "[main]\nwidth=4294967296\n", {-1, -1, 1024, 800, true}},
        IniCase{"zero_is_kept", "[main]\nleft=0\n", {0, -1, 1024, 800, true}},
        IniCase{"other_section_ignored", "[Main]\nwidth=10\n[window]\nheight=20\n", {-1, -1, 1024, 800, true}},
        IniCase{"default_section_ignored", "width=10\nleft=3\n[DEFAULT]\nheight=20\n", {-1, -1, 1024, 800, true}},
        IniCase{"main_after_others", "[other]\nwidth=1\n[main]\nwidth=33\n", {-1, -1, 33, 800, true}},
        IniCase{"unparsable_file_changes_nothing", "[main]\nwidth=33\nthis line has no equals sign\n",
                {-1, -1, 1024, 800, true}},
        // Lines have no length limit: a long comment stays a comment and a
        // long value is one value.
        IniCase{"long_comment_is_one_comment",
                "[main]\n;xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxwidth=5\n"
                "height=600\n",
                {-1, -1, 1024, 600, true}},
        IniCase{"long_value_is_one_value",
                "[main]\nheight=600\nnote=yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
                "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
                "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\n"
                "width=700\n",
                {-1, -1, 700, 600, true}}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdm
