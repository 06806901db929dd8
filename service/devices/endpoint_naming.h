#pragma once
// Naming a virtual device after its display name everywhere the system and
// the processing library show it: the library's processor name, the
// friendly names of the device's audio endpoints and the friendly names of
// its KS filter interfaces in the registry.
//
// Called by a processing instance when it starts processing and whenever
// the name changes, on that instance's own threads; different instances may
// name different devices at the same time. Nothing is kept between calls.
#include <string>
#include <vector>

#include "platform/endpoints.h"
#include "platform/guid.h"
#include "processing/library_instance.h"

namespace norvex {

// The three steps run in order, each also when the one before failed.
// Failures are logged or printed on standard error; only the library
// client's creation failing raises std::bad_alloc to the caller.
void ApplyDeviceName(const std::wstring& interface_path, const library::CInstance& instance, const std::wstring& name);

// The processor-name request sent to the library for a name.
std::string MakeProcessorNameRequest(const std::wstring& name);

// The endpoint ids of the device's children ({0.0.0.00000000}.{…}), empty
// when the device or its children cannot be found.
std::vector<std::wstring> GetEndpointChildren(const std::wstring& interface_path,
                                              const platform::Guid& interface_class);

// Sets a text property on the active endpoint whose id is exactly
// `endpoint_id` (case matters). True when it was set.
bool SetEndpointProperty(const std::wstring& endpoint_id, const platform::endpoints::PropertyKey& key,
                         const std::wstring& text);

// The registry key of the device's KS filter interface in one category
// (index 0 audio, 1 render, 2 capture), as the device key formats it.
std::wstring KsCategoryKey(int category, const std::wstring& device_key);

}  // namespace norvex
