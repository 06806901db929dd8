#pragma once
// The commands of arvix-vad besides "host": what a person or a test does
// with the virtual devices from the applications' side. Each returns the
// process exit code (0 done, 1 failed) and prints its errors on standard
// error.
#include <string>

namespace vad {

// "list": every device node with its device key, state, control interface,
// endpoints and their friendly names, and the KS filter names.
int ListCommand();
// "stop": ends the driver host of the system root and waits until it has
// gone (a few seconds at most). No host running is not an error.
int StopCommand();
// "play DEVICE FILE.wav": plays the file into the device's playback side.
// DEVICE is a device key (ROOT#MEDIA#0000), an instance id or a symbolic
// link.
int PlayCommand(const std::string& device, const std::string& file);
// "record DEVICE FILE.wav SECONDS": records that many seconds of what the
// device's reader writes back. Fails (keeping what it got) when the audio
// does not come within SECONDS plus ten seconds.
int RecordCommand(const std::string& device, const std::string& file, const std::string& seconds);

}  // namespace vad
