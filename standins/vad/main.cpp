// arvix-vad: the virtual audio driver of this system and the applications'
// side of its devices (see driver_host.h and app_commands.h).
#include <cstdio>
#include <string>

#include "app_commands.h"
#include "driver_host.h"

namespace {

// The caller picks the stream: stdout when help is asked for, stderr after a bad command.
void Usage(FILE* out) {
  std::fputs(
      "Usage: arvix-vad COMMAND\n"
      "  host                           run the driver host of the system root ($ARVIX_SYSTEM_ROOT)\n"
      "  stop                           end the driver host of the system root\n"
      "  list                           list the devices, their endpoints and names\n"
      "  play DEVICE FILE.wav           play a 48 kHz WAV file into a device\n"
      "  record DEVICE FILE.wav SECONDS record what the device's reader writes back\n"
      "DEVICE is a device key (ROOT#MEDIA#0000), an instance id or a symbolic link.\n"
      "Environment: ARVIX_VAD_FREE_RUN=1 runs the block clocks free (for tests);\n"
      "ARVIX_VAD_QUERY_REMOVE_TIMEOUT_MS bounds the wait for a handle on removal.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // With no command the empty string matches nothing and falls through to the usage on stderr.
  const std::string command = argc > 1 ? argv[1] : "";
  // Each command needs its exact argument count; a known command with the wrong count also ends in
  // usage with exit code 1.
  if (command == "host" && argc == 2) return vad::RunHostCommand();
  if (command == "stop" && argc == 2) return vad::StopCommand();
  if (command == "list" && argc == 2) return vad::ListCommand();
  if (command == "play" && argc == 4) return vad::PlayCommand(argv[2], argv[3]);
  if (command == "record" && argc == 5) return vad::RecordCommand(argv[2], argv[3], argv[4]);
  // Only an explicit request for help prints the usage to stdout and exits with 0.
  if (command == "-h" || command == "--help" || command == "help") {
    Usage(stdout);
    return 0;
  }
  Usage(stderr);
  return 1;
}
