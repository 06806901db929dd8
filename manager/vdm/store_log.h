#pragma once
// Log lines of the configuration stores, at the manager's severity numbers
// (1 fatal ... 9 most detailed).
#include <fmt/format.h>

#include <cstdio>

namespace storelog {

template <class... Args>
void Log(int severity, fmt::format_string<Args...> format, Args&&... args) {
  if (severity > 4) return;
  fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace storelog
