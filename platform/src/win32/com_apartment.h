#pragma once
// Entering COM's multithreaded apartment on the calling thread for a scope
// (CoInitializeEx / CoUninitialize). A thread that is already in an
// apartment, of either kind, stays in it: the scope then changes nothing.
#include <windows.h>
#include <objbase.h>

#include <cstdint>

namespace platform {

class ComApartment {
 public:
  ComApartment() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    entered_ = hr == S_OK || hr == S_FALSE;  // S_FALSE: already in the MTA, still counted
    usable_ = entered_ || hr == RPC_E_CHANGED_MODE;
    result_ = hr;
  }
  ~ComApartment() {
    if (entered_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // Whether COM can be used on this thread now; otherwise Result() says why.
  bool Usable() const noexcept { return usable_; }
  HRESULT Result() const noexcept { return result_; }

 private:
  bool entered_ = false;
  bool usable_ = false;
  HRESULT result_ = S_OK;
};

// The Windows error code inside an HRESULT, or the HRESULT itself when it
// carries none.
inline uint32_t ErrorOfHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return ERROR_SUCCESS;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  if (hr == E_OUTOFMEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  if (hr == E_INVALIDARG) return ERROR_INVALID_PARAMETER;
  return static_cast<uint32_t>(hr);
}

}  // namespace platform
