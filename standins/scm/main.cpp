// arvix-scm: the service control manager of this system (see
// service_manager.h).
#include <cstdio>
#include <string>

#include "service_manager.h"

namespace {

// Takes the stream so that a help request prints to standard output with exit 0, and misuse to
// standard error with exit 1.
void Usage(FILE* out) {
  std::fputs(
      "Usage: arvix-scm COMMAND\n"
      "  run    run the service control manager of the system root ($ARVIX_SYSTEM_ROOT) in the foreground;\n"
      "         it starts the automatically started services (as at boot)\n"
      "  stop   stop the running services and end the manager\n"
      "Calls that need the manager start it on demand; a boot system runs \"arvix-scm run\" (arvix-scm.service).\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // run and stop take no further arguments; extra ones fall through to the usage error.
  if (command == "run" && argc == 2) return scm::RunManagerCommand();
  if (command == "stop" && argc == 2) return scm::StopManagerCommand();
  // Any other or missing command prints the usage to standard error and exits 1.
  if (command == "-h" || command == "--help" || command == "help") {
    Usage(stdout);
    return 0;
  }
  Usage(stderr);
  return 1;
}
