#include "logging/library_log_bridge.h"

#include "logging/log.h"
#include "platform/text.h"

namespace norvex::logging {

LibraryLogFunction& LibraryLog() {
  static LibraryLogFunction* function = new LibraryLogFunction;  // lives until exit
  return *function;
}

void InstallLibraryLogBridge() { LibraryLog() = WriteLibraryMessage; }

void WriteLibraryMessage(LogSeverity severity, const std::string& utf8) {
  const int number = static_cast<int>(severity);
  if (number < 0 || number > 9) return;
  Logger* main = Get(kMainLogger);
  if (main == nullptr || !main->CheckSeverity(number)) return;
  // The library's messages can be long; the record refers to the converted
  // text instead of cutting it to a record's inline capacity.
  const std::wstring text = platform::FromUtf8(utf8);
  main->Write(Record(number, __func__, __LINE__, __FILE__, kMainLogger, text));
}

int LibraryLogLevel(int main_max_severity) noexcept {
  if (main_max_severity >= 1 && main_max_severity <= 10) return main_max_severity;
  return static_cast<int>(LogSeverity::kInfo);
}

extern "C" void LibraryLogCallback(int severity, const char* text) noexcept {
  try {
    LibraryLog()(static_cast<LogSeverity>(severity), std::string(text != nullptr ? text : ""));
  } catch (...) {
    // Throwing into the library's C code would end the process; the message
    // is dropped instead.
  }
}

}  // namespace norvex::logging
