#pragma once
// Starting a program that goes its own way: it runs in a session of its
// own, is no child of the caller once started (the caller reaps the
// intermediate process at once, so nothing is left as a zombie) and no
// terminal signal of the caller reaches it. No shell is involved: the
// arguments reach the program exactly as given.
//
// Thread-safe; nothing throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DetachedOptions {
  // The file to execute when it is not argv[0] (which the program then sees
  // as its name only).
  std::filesystem::path program;
  std::filesystem::path working_directory;  // empty: the caller's
  // Standard error of the program is appended to this file; empty: it is
  // the caller's standard error. Standard input and output are /dev/null.
  std::filesystem::path error_log;
};

// Starts `argv[0]` (a path; PATH is not searched), or options.program,
// with `argv` and returns
// once the program has been executed. Returns 0, or a Windows error code
// with `error` set: 2 (ERROR_FILE_NOT_FOUND) when the program cannot be
// executed, 267 (ERROR_DIRECTORY) when the working directory cannot be
// entered, 8 (ERROR_NOT_ENOUGH_MEMORY) when no process could be made.
uint32_t StartDetachedProgram(const std::vector<std::string>& argv, const DetachedOptions& options = {},
                              std::string* error = nullptr);

// The full path of the executable `name` found along PATH; nullopt when
// there is none.
std::optional<std::filesystem::path> FindProgramInPath(const std::string& name);

// Opens an http or https address in the user's default browser (xdg-open
// on Linux), without waiting for the browser. False with `error` set when
// the address has another scheme or no opener could be started.
bool OpenInDefaultBrowser(const std::string& url, std::string* error = nullptr);

}  // namespace platform
