/*
 * Asks on standard error whether to restart and reads the answer from standard input; it restarts
 * nothing, and only prints the caller's advice on a yes.
 */
#include "restart_prompt.h"

#include <cstdio>

namespace platform::setup {

bool AskForRestart(bool interactive, const char* advice) {
  const char* question =
      "System Settings Change: you must restart your computer before the new settings will take effect.\n"
      "Do you want to restart your computer now? [y/N] ";
  if (!interactive) {
    std::fputs("A restart is needed for the new driver settings to take effect.\n", stderr);
    return false;
  }
  std::fputs(question, stderr);
  std::fflush(stderr);
  char line[64] = {0};
  // Only the first character counts, and end of input or a read error reads as no.
  const bool yes = std::fgets(line, sizeof line, stdin) != nullptr && (line[0] == 'y' || line[0] == 'Y');
  if (yes) std::fputs(advice, stderr);
  return yes;
}

}  // namespace platform::setup
