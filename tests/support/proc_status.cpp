/*
 * Reads figures of a running process from Linux /proc files. Each function returns -1 or an empty
 * string when its file cannot be read, for example after the process has ended. StatusField serves
 * both WaitUntilCatching and ThreadCount.
 */
#include "support/proc_status.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace arvix::test {

namespace {

std::string StatusField(long pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The result keeps the whitespace after the field name; stoull and stoi skip it.
    if (line.rfind(field, 0) == 0) return line.substr(field.size());
  }
  return {};
}

}  // namespace

bool WaitUntilCatching(long pid, int signo, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    const std::string mask = StatusField(pid, "SigCgt:");
    // SigCgt is a hex mask with bit signo-1 set for each caught signal. Signal 15 is bit 14,
    // 0x4000.
    if (!mask.empty() && (std::stoull(mask, nullptr, 16) & (1ull << (signo - 1))) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

double CpuSeconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields follow it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the state the first field read, which is field 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // utime and stime are fields 14 and 15, in clock ticks. 250 ticks in all at 100 per second gives
  // 2.5 s.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      return static_cast<double>(utime + stime) / static_cast<double>(platform::ClockTicksPerSecond());
    }
  }
  return -1;
}

long long ReadCalls(long pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    // substr(6) keeps the space after "syscr:", which stoll skips.
    if (line.rfind("syscr:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

int ThreadCount(long pid) {
  const std::string threads = StatusField(pid, "Threads:");
  return threads.empty() ? -1 : std::stoi(threads);
}

int OpenFileCount(long pid) {
  std::error_code ec;
  // The error_code overloads turn a vanished process into -1 instead of an exception.
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return -1;
    ++count;
  }
  return count;
}

}  // namespace arvix::test
