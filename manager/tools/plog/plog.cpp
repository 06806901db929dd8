#include "tools/plog/plog.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/logging/logger.h"
#include "platform/text.h"
#include "tools/plog/console_appender.h"

namespace plog {

void Init(int ceiling) {
  arvix::logging::InitMainLogger(ceiling, &Console()).SetMaxSeverity(ceiling);
}

bool Admits(int severity) noexcept {
  const arvix::logging::Logger* logger = arvix::logging::Get(arvix::logging::kMainLogger);
  return logger != nullptr && logger->CheckSeverity(severity);
}

int Ceiling() noexcept {
  const arvix::logging::Logger* logger = arvix::logging::Get(arvix::logging::kMainLogger);
  return logger != nullptr ? logger->MaxSeverity() : 0;
}

namespace detail {

void Write(int severity, std::string_view utf8) {
  arvix::logging::Logger* logger = arvix::logging::Get(arvix::logging::kMainLogger);
  if (logger == nullptr) return;
  // The record refers to the converted text, so a long message stays whole.
  const std::wstring text = platform::FromUtf8(utf8);
  logger->Write(arvix::logging::Record(severity, "Level", __LINE__, __FILE__,
                                       arvix::logging::kMainLogger, text));
}

void ExitFatal() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Like the exit of the program the manager is modelled on: no clean-up of
  // static objects while other tasks may still run.
  std::_Exit(1);
}

}  // namespace detail
}  // namespace plog
