#pragma once
// The library's version text, set by the build.
#ifndef DSP_LIBRARY_VERSION
#define DSP_LIBRARY_VERSION "0.0.0"
#endif

namespace dsp {
inline constexpr const char* kLibraryVersion = DSP_LIBRARY_VERSION;
}
