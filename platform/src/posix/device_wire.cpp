/*
 * Gives the two folders named devices and vad under SystemRoot(), so both move along with the
 * system root.
 */
#include "platform/device_wire.h"

#include "platform/paths.h"

namespace platform::wire {

std::filesystem::path DevicesFolder() { return SystemRoot() / "devices"; }
std::filesystem::path DriverHostFolder() { return SystemRoot() / "vad"; }

}  // namespace platform::wire
