#pragma once
// The exceptions through which the service's registry and event wrappers
// report failures. Each carries one of the fixed messages below and the
// Windows error code of the failed call; callers catch them at the top of
// the thread whose work failed.
#include <cstdint>
#include <stdexcept>

namespace norvex {

// A fixed message with the Windows error code of the call that failed.
class WindowsCodeError : public std::runtime_error {
 public:
  WindowsCodeError(const char* message, uint32_t code) : std::runtime_error(message), code_(code) {}
  uint32_t Code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// Registry failures.
class RegistryError : public WindowsCodeError {
 public:
  using WindowsCodeError::WindowsCodeError;
};

// Event failures.
class EventError : public WindowsCodeError {
 public:
  using WindowsCodeError::WindowsCodeError;
};

// The fixed messages, spelled as the service has always logged them.
inline constexpr const char* kCannotOpenFromRegistry = "Cannot open from registry.";
inline constexpr const char* kCannotReadString = "Cannot read string from registry";
inline constexpr const char* kCannotFindString = "Cannot found string from registry";
inline constexpr const char* kCannotReadDword = "Cannot read DWORD from registry.";
inline constexpr const char* kCannotWriteString = "Cannot write String to registry.";
inline constexpr const char* kCannotQueryKeyInfo = "Cannot query key info from the registry";
inline constexpr const char* kCannotEnumerateSubKeys = "Cannot get value info from the registry";
inline constexpr const char* kCannotWatchRegistry = "Cannot watch the registry";
inline constexpr const char* kWaitForEventFailed = "Wait for event";
inline constexpr const char* kCannotResetEvent = "Cannot open reset event";
inline constexpr const char* kCannotSetEvent = "Cannot open set event";
inline constexpr const char* kCannotCreateSavePath = "Failed to create save path directory";

}  // namespace norvex
