// Loading libraries by full path on both systems, with the processing
// library stand-in beside the test program and files made from it: the
// loader's refusals name the file and give the system's reason.
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

const fs::path& StandIn() {
  static const fs::path path = ExecutableFolder() / (std::string("norvex.arvix") + kLibrarySuffix);
  return path;
}

std::vector<char> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The stand-in with its header saying it was built for another processor:
// ARM64 in the PE header's machine field, AArch64 in the ELF header's.
std::vector<char> ForAnotherProcessor(std::vector<char> image) {
#ifdef _WIN32
  const size_t machine = static_cast<uint32_t>(static_cast<uint8_t>(image.at(0x3c))) |
                         static_cast<uint32_t>(static_cast<uint8_t>(image.at(0x3d))) << 8;
  image.at(machine + 4) = static_cast<char>(0x64);
  image.at(machine + 5) = static_cast<char>(0xAA);
#else
  image.at(18) = static_cast<char>(0xB7);
  image.at(19) = 0;
#endif
  return image;
}

class LibraryLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("arvix-dynlib-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path Write(const std::string& name, const std::vector<char>& bytes) {
    const fs::path path = folder_ / (name + kLibrarySuffix);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path folder_;
};

TEST_F(LibraryLoadTest, RefusalsNameTheFileAndTheSystemsReason) {
  ASSERT_TRUE(fs::exists(StandIn())) << StandIn().string();
  const std::vector<char> image = Bytes(StandIn());
  const std::string text = "not a library";
  const struct {
    const char* what;
    fs::path path;
  } refused[] = {
      {"missing", folder_ / (std::string("missing") + kLibrarySuffix)},
      {"no library", Write("text", std::vector<char>(text.begin(), text.end()))},
      {"another processor's", Write("other", ForAnotherProcessor(image))},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::string error;
    const Library library = Library::Load(r.path, &error);
    EXPECT_FALSE(library.Loaded());
    const std::string name = ToUtf8(FromPath(r.path));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_GT(error.size(), name.size() + 8) << error;
    EXPECT_EQ(error.find("%1"), std::string::npos) << "the system's message keeps its placeholder: " << error;
  }
  std::string error;
  EXPECT_FALSE(Library::Load(fs::path(kLibrarySuffix), &error).Loaded());
  EXPECT_EQ(error, std::string(kLibrarySuffix) + ": not an absolute path");
  // A byte-for-byte copy loads: only the header made the difference.
  EXPECT_TRUE(Library::Load(Write("copy", image), &error).Loaded()) << error;
}

TEST_F(LibraryLoadTest, AMissingSymbolIsNamedInItsError) {
  std::string error;
  const Library library = Library::Load(StandIn(), &error);
  ASSERT_TRUE(library.Loaded()) << error;
  EXPECT_EQ(library.Symbol("NoSuchFunctionHere"), nullptr);
  EXPECT_EQ(library.Symbol("NoSuchFunctionHere", &error), nullptr);
  EXPECT_NE(error.find("NoSuchFunctionHere"), std::string::npos) << error;
  const Library none;
  EXPECT_EQ(none.Symbol("NoSuchFunctionHere", &error), nullptr);
  EXPECT_EQ(error, "no library loaded");
}

}  // namespace
}  // namespace platform
