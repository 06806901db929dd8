#pragma once
// The C interface of a plug-in library (Tidewell, Quillmark, ...): plain C
// functions named "NORVEX_Plugin_" followed by the names below. Texts are
// zero-terminated UTF-8 that belong to the library and stay valid while it
// is loaded. GetVersion and GetName are required; the getters of whole
// numbers are optional, and the flags and insert position mean what the
// library says. Any thread may call any of them.
#include <stdint.h>

#define NVX_PLUGIN_PREFIX "NORVEX_Plugin_"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* (*NvxPluginTextFn)(void);    // GetVersion, GetName
typedef uint32_t (*NvxPluginNumberFn)(void);     // GetFlags, GetChannelCount, ...

#ifdef __cplusplus
}  // extern "C"
#endif
