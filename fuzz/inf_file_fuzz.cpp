// Fuzzes the reading of driver package INF files: whatever a package
// holds, ReadInf must answer with a code and keep its promises, and the
// DriverVer it reports must parse into a date that exists in form.
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz_support.h"
#include "inf_file.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace {

using arvix::fuzz::Check;
namespace setup = platform::setup;

void CheckDriverVer(std::wstring_view text) {
  std::array<uint32_t, 7> parts{};
  if (!setup::ParseDriverVer(text, &parts)) return;
  Check(parts[0] >= 1980);
  Check(parts[1] >= 1 && parts[1] <= 12);
  Check(parts[2] >= 1 && parts[2] <= 31);
}

// ReadInf takes a path: each input is written to one file of this run,
// removed when the run ends.
struct InputFile {
  InputFile()
      : path(std::filesystem::temp_directory_path() /
             ("inf_file_fuzz_" + std::to_string(std::random_device{}()) + ".inf")) {}
  ~InputFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  const std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const InputFile file;
  {
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setup::InfPackage package;
  std::string detail;
  const uint32_t rc = setup::ReadInf(file.path, &package, &detail);
  if (rc == platform::kErrorSuccess) {
    Check(detail.empty());
    Check(!package.class_name.empty());
    for (const std::wstring& id : package.hardware_ids) Check(!id.empty());
    CheckDriverVer(package.driver_ver);
  } else {
    Check(rc == platform::kErrorInvalidData || rc == platform::kErrorNoAssociatedClass);
    Check(!detail.empty());
  }
  // The DriverVer parse on its own, each line a candidate.
  for (const std::string& line : arvix::fuzz::SplitWords(data, size)) CheckDriverVer(platform::FromUtf8(line));
  return 0;
}
