#pragma once
// The manager's command line: flags only, long ones with two dashes and
// short ones with one (short flags may be grouped, "-vv").
//
//   -m, --minimize     "Start application minimize"
//   -t, --disabletray  "Disable tray icon"
//   -a, --admin        "Start as admin"
//   -h, --help         "Show help"
//   -v, --verbose      "Be more verbose" (counted)
//       --browser      serve the window's page to a browser instead of
//                      opening a window (also chosen when there is no
//                      display)
//
// Pure: parsing prints nothing; the caller prints what the result says.
#include <optional>
#include <string>

namespace vdm {

struct Options {
  bool minimize = false;
  bool disabletray = false;
  bool admin = false;  // accepted and listed; it sets no behaviour
  bool help = false;
  int verbose = 0;     // occurrences
  bool browser = false;
};

struct CommandLine {
  Options options;
  // Set when the program ends right away: 0 after the help, 1 after a
  // parse error. `standard_output` and `standard_error` hold what to print.
  std::optional<int> exit_code;
  std::string standard_output;
  std::string standard_error;
};

// Parses the arguments after the program name (argv[0] names the program in
// the usage text). The help option wins over everything else, also over
// arguments that cannot be parsed.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vdm
