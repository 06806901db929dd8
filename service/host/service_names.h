#pragma once
// Names under which the service is known to the system and to the manager.

namespace norvex {

inline constexpr const wchar_t* kVersionText = L"1.0.0.13";
inline constexpr const wchar_t* kServiceName = L"NORVEX Arvix drv";
inline constexpr const wchar_t* kServiceDisplayName = L"NORVEX Arvix Virtual Driver Processing";
inline constexpr const wchar_t* kServiceDescription = L"NORVEX Arvix Virtual Driver Processing";
// Event-log source and trace provider name.
inline constexpr const wchar_t* kEventSourceName = L"Arvix.drv";

// The file name of the processing library that the process entry loads from
// its own folder.
#ifdef _WIN32
inline constexpr const wchar_t* kProcessingLibraryFile = L"norvex.arvix.dll";
#else
inline constexpr const wchar_t* kProcessingLibraryFile = L"norvex.arvix.so";
#endif

}  // namespace norvex
