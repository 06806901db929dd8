#pragma once
// Installing the virtual audio driver and adding and removing its devices,
// through the system's device installation calls (platform/device_setup.h).
// Each function runs on the calling thread (the command line's main
// thread), logs its failures through the main logger and reports through
// `restart` whether the system must restart to finish.
#include <optional>
#include <string>

namespace norvex {

inline constexpr const wchar_t* kDriverInfFile = L"VirtualAudioArvix.inf";
inline constexpr const wchar_t* kDriverHardwareId = L"Root\\VirtualAudioArvix";

// Installs or updates the driver package "VirtualAudioArvix.inf" of the
// current directory and puts it on the present devices. True when it is
// installed or already the same or newer.
bool InstallDriver(bool* restart);

// Creates one root-enumerated device node for the hardware id with the
// driver of the INF file (in the current directory). Returns the new
// device's instance id, empty on failure. A node registered before a later
// step failed stays registered.
std::wstring AddDevice(const std::wstring& inf_file, const std::wstring& hardware_id, bool* restart);

// Removes the present device with that instance id (compared without
// regard to case), or every present device of the control interface when
// none is given. False on failure, also when the device is not there.
bool RemoveDevice(const std::optional<std::wstring>& instance_id, bool* restart);

}  // namespace norvex
