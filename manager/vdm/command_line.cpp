#include "vdm/command_line.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string_view>

namespace vdm {

namespace {

// Whether `arg` asks for the help: "--help", or a group of short flags that
// holds "h" ("-vh").
bool AsksForHelp(std::string_view arg) {
  if (arg == "--help") return true;
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  return arg.find('h', 1) != std::string_view::npos;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  const std::string name = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).filename().string() : "arvix-manager";
  CLI::App app{"", name};
  app.set_help_flag();  // the help is an option of ours, so that it wins over parse errors
  Options& options = result.options;
  app.add_flag("-m,--minimize", options.minimize, "Start application minimize");
  app.add_flag("-t,--disabletray", options.disabletray, "Disable tray icon");
  app.add_flag("-a,--admin", options.admin, "Start as admin");
  app.add_flag("-h,--help", options.help, "Show help");
  app.add_flag("-v,--verbose", options.verbose, "Be more verbose");
  app.add_flag("--browser", options.browser, "Show the window's page in a browser instead of a window");

  for (int i = 1; i < argc; ++i) {
    if (argv[i] && AsksForHelp(argv[i])) {
      options.help = true;
      result.exit_code = 0;
      result.standard_output = app.help();
      return result;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    result.exit_code = 1;
    result.standard_error = std::string(error.what()) + "\n" + app.help();
  }
  return result;
}

}  // namespace vdm
