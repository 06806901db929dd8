/*
 * Builds the fixed help text: one line per option, giving its letter, long name and meaning, under
 * a line with the program name.
 */
#include "host/usage.h"

namespace norvex {

std::wstring UsageText(const std::wstring& program) {
  // An empty program name, as passed for an empty argument vector, gives "Usage:  [options]".
  std::wstring text = L"Usage: " + program + L" [options]\n";
  // These lines are plain literals, not derived from the scanner's option tables, so an option
  // added to those tables needs its line added here by hand.
  text += L"  -h,--help                   : print this help\n";
  text += L"  -V,--version                : get version\n";
  text += L"  -v,--verbose                : be more verbose\n";
  text += L"  -e,--event-log              : log to Windows'event log\n";
  text += L"  -D,--install-driver         : install driver\n";
  text += L"  -a,--add-device             : add device\n";
  text += L"  -r,--remove-device=ID       : remove device (use 'all' to remove all)\n";
  text += L"  -b,--reboot-info            : if reboot is needed, returns 2 instead of asking user\n";
  text += L"  -I,--install-service        : installs the service\n";
  text += L"  -U,--uninstall-service      : uninstalls the service\n";
  text += L"  -S,--start-service          : starts the service\n";
  text += L"  -R,--restart-service        : restarts the service\n";
  text += L"  -K,--stop-service           : stops the service\n";
  text += L"  -P,--set-service-parameters : set the service parameters\n";
  return text;
}

}  // namespace norvex
