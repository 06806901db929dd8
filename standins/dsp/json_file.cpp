#include "json_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

namespace dsp {
namespace fs = std::filesystem;

namespace {

std::string SystemReason(int error_number) { return std::generic_category().message(error_number); }

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Windows paths are wide: the narrow fopen would take them in the ANSI code
// page and miss every name outside it.
std::FILE* OpenForWriting(const fs::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

std::optional<nlohmann::json> ReadJsonFile(const fs::path& file, std::string* error) {
  // Cleared first so that a missing file returns nullopt with an empty error.
  error->clear();
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec) *error = file.string() + ": " + ec.message();
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = file.string() + ": cannot be opened";
    return std::nullopt;
  }
  nlohmann::json value = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    *error = file.string() + ": not valid JSON";
    return std::nullopt;
  }
  return value;
}

bool WriteJsonFileAtomically(const fs::path& file, const nlohmann::json& value, std::string* error) {
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so rendering
  // cannot fail on bad text.
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const fs::path temporary = fs::path(file).concat(".tmp");
  {
    // errno is reset so that a failure which sets none reports the message for 0 rather than a
    // stale reason.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> out(OpenForWriting(temporary));
    if (!out) {
      *error = temporary.string() + ": " + SystemReason(errno);
      return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0) {
      *error = temporary.string() + ": " + SystemReason(errno);
      out.reset();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
    // release hands the FILE to fclose so the closer does not close it a second time; a failed
    // close can mean buffered data never reached the file.
    if (std::fclose(out.release()) != 0) {
      *error = temporary.string() + ": " + SystemReason(errno);
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    *error = file.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace dsp
