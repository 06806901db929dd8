// Audio endpoints through the MMDevice API: IMMDeviceEnumerator
// (EnumAudioEndpoints, GetDevice, RegisterEndpointNotificationCallback),
// IMMDevice::OpenPropertyStore and IPropertyStore GetValue / SetValue.
#include "platform/endpoints.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propsys.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "com_apartment.h"
#include "native_guid.h"
#include "platform/error_codes.h"
#include "platform/event.h"

namespace platform::endpoints {
namespace {

using Microsoft::WRL::ComPtr;

// Needs COM already set up on the calling thread; every caller holds a ComApartment first.
// ReleaseAndGetAddressOf drops any enumerator *out already held before the new one is stored.
uint32_t CreateEnumerator(ComPtr<IMMDeviceEnumerator>* out) {
  return ErrorOfHresult(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                           IID_PPV_ARGS(out->ReleaseAndGetAddressOf())));
}

// Converts between the platform's and the system's property keys: the fmtid goes through the GUID
// helpers and the pid is copied as it is.
PROPERTYKEY ToNativeKey(const PropertyKey& key) { return PROPERTYKEY{ToNativeGuid(key.fmtid), key.pid}; }

PropertyKey FromNativeKey(const PROPERTYKEY& key) { return PropertyKey{FromNativeGuid(key.fmtid), key.pid}; }

// Opens the property store of the endpoint `id`; an id that names no
// endpoint gives ERROR_NOT_FOUND (the system answers E_NOTFOUND, some
// systems E_INVALIDARG for an id of a wrong form).
uint32_t OpenStore(const std::wstring& id, bool writable, ComPtr<IPropertyStore>* store) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (const uint32_t rc = CreateEnumerator(&enumerator)) return rc;
  ComPtr<IMMDevice> device;
  HRESULT hr = enumerator->GetDevice(id.c_str(), &device);
  if (hr == E_NOTFOUND || hr == E_INVALIDARG) return kErrorNotFound;
  if (FAILED(hr)) return ErrorOfHresult(hr);
  // Read access only, unless the caller asked for a writable store.
  hr = device->OpenPropertyStore(writable ? STGM_READWRITE : STGM_READ, store->ReleaseAndGetAddressOf());
  return ErrorOfHresult(hr);
}

}  // namespace

// *out is cleared first. An error in the capture pass still leaves the render endpoints already
// gathered in it.
uint32_t EnumerateActiveEndpoints(Flow flow, std::vector<Endpoint>* out) {
  out->clear();
  ComApartment com;
  if (!com.Usable()) return ErrorOfHresult(com.Result());
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (const uint32_t rc = CreateEnumerator(&enumerator)) return rc;
  // Render first, then capture, as one eAll list would not promise.
  for (const Flow f : {Flow::kRender, Flow::kCapture}) {
    // kAll runs both passes; kRender or kCapture runs only the matching one.
    if (flow != Flow::kAll && flow != f) continue;
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(f == Flow::kRender ? eRender : eCapture, DEVICE_STATE_ACTIVE,
                                                &collection);
    if (FAILED(hr)) return ErrorOfHresult(hr);
    UINT count = 0;
    if (hr = collection->GetCount(&count); FAILED(hr)) return ErrorOfHresult(hr);
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      LPWSTR id = nullptr;
      // An entry whose device or id cannot be read is skipped rather than failing the whole list.
      if (FAILED(collection->Item(i, &device)) || FAILED(device->GetId(&id)) || id == nullptr) continue;
      // GetId allocates the id with the COM allocator, which is why it is freed right after it is
      // stored.
      out->push_back(Endpoint{id, f});
      ::CoTaskMemFree(id);
    }
  }
  return kErrorSuccess;
}

// *out is reset first, so any failure leaves an empty store. The system store opened here only
// proves that the endpoint exists and that the access mode is granted. Just the id and the mode
// are kept, and each GetString or SetString opens the store again in its own apartment.
uint32_t PropertyStore::Open(std::wstring_view endpoint_id, bool writable, PropertyStore* out) {
  *out = PropertyStore();
  // An empty id is refused before any COM work.
  if (endpoint_id.empty()) return kErrorNotFound;
  ComApartment com;
  if (!com.Usable()) return ErrorOfHresult(com.Result());
  const std::wstring id(endpoint_id);
  ComPtr<IPropertyStore> store;
  if (const uint32_t rc = OpenStore(id, writable, &store)) return rc;
  out->location_ = id;
  out->writable_ = writable;
  return kErrorSuccess;
}

uint32_t PropertyStore::GetString(const PropertyKey& key, std::wstring* value) const {
  value->clear();
  // An empty location_ means the store was never opened, or its Open failed.
  if (location_.empty()) return kErrorInvalidHandle;
  ComApartment com;
  if (!com.Usable()) return ErrorOfHresult(com.Result());
  ComPtr<IPropertyStore> store;
  if (const uint32_t rc = OpenStore(location_, false, &store)) return rc;
  PROPVARIANT variant;
  ::PropVariantInit(&variant);
  const PROPERTYKEY native = ToNativeKey(key);
  const HRESULT hr = store->GetValue(native, &variant);
  // A failed GetValue is returned as its converted HRESULT, with *value left empty.
  uint32_t rc = ErrorOfHresult(hr);
  if (SUCCEEDED(hr)) {
    // VT_EMPTY means the endpoint has no such property. Any other type, and a VT_LPWSTR holding
    // null, is reported as a type mismatch.
    if (variant.vt == VT_EMPTY) {
      rc = kErrorNotFound;
    } else if (variant.vt == VT_LPWSTR && variant.pwszVal != nullptr) {
      value->assign(variant.pwszVal);
    } else {
      rc = kErrorDatatypeMismatch;
    }
  }
  ::PropVariantClear(&variant);
  return rc;
}

uint32_t PropertyStore::SetString(const PropertyKey& key, std::wstring_view value) {
  if (location_.empty()) return kErrorInvalidHandle;
  // A store opened read-only refuses before any COM work.
  if (!writable_) return kErrorAccessDenied;
  ComApartment com;
  if (!com.Usable()) return ErrorOfHresult(com.Result());
  ComPtr<IPropertyStore> store;
  if (const uint32_t rc = OpenStore(location_, true, &store)) return rc;
  PROPVARIANT variant;
  ::PropVariantInit(&variant);
  // Room for the text and its terminator: for "ab", (2 + 1) * sizeof(wchar_t) gives 6 bytes on
  // Windows.
  const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
  variant.vt = VT_LPWSTR;
  // The string is allocated with CoTaskMemAlloc because PropVariantClear later frees pwszVal with
  // the COM allocator.
  variant.pwszVal = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (variant.pwszVal == nullptr) return kErrorNotEnoughMemory;
  std::memcpy(variant.pwszVal, value.data(), value.size() * sizeof(wchar_t));
  variant.pwszVal[value.size()] = L'\0';
  const PROPERTYKEY native = ToNativeKey(key);
  HRESULT hr = store->SetValue(native, variant);
  // The value is only kept once committed; Commit runs only after SetValue succeeded.
  if (SUCCEEDED(hr)) hr = store->Commit();
  ::PropVariantClear(&variant);
  return ErrorOfHresult(hr);
}

// The system calls the client on threads of its own; the mutex makes the
// calls one at a time and lets the destructor wait for one in progress.
class NotificationRegistration::Impl {
 public:
  // client_ is not owned. It is called from the system's threads until this Impl is destroyed.
  explicit Impl(NotificationClient* client) : client_(client) {}
  // Setting stop_ wakes Run, which unregisters and detaches before the join returns, so no call
  // reaches the client after destruction.
  ~Impl() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }

  uint32_t Start() {
    // An Event whose creation failed has no handle; that case is reported as lack of memory.
    if (!stop_.Valid() || !started_.Valid()) return kErrorNotEnoughMemory;
    thread_ = std::thread([this] { Run(); });
    // Start blocks until Run has either registered or failed. result_ is written before started_
    // is set, so reading it after the wait sees Run's value.
    started_.Wait();
    // On failure Run has already returned; joining here finishes the thread before Start returns.
    if (result_ != kErrorSuccess) thread_.join();
    return result_;
  }

 private:
  // IMMNotificationClient, forwarding to the registration's client until
  // the registration ends.
  class Client final : public IMMNotificationClient {
   public:
    explicit Client(Impl* owner) : owner_(owner) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --references_;
      // The system may hold the last reference, so a Client can outlive its Impl. Detach clearing
      // owner_ keeps it from reaching a destroyed Impl.
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      // Only IUnknown and IMMNotificationClient are answered; every other interface gets
      // E_NOINTERFACE with a null pointer.
      if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
        *object = static_cast<IMMNotificationClient*>(this);
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
      return Forward([&](NotificationClient& c) { c.OnDeviceStateChanged(id, state); });
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override {
      return Forward([&](NotificationClient& c) { c.OnDeviceAdded(id); });
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
      return Forward([&](NotificationClient& c) { c.OnDeviceRemoved(id); });
    }
    // The default endpoint is announced for the console role only, once
    // per change (the system calls once per role).
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
      // eAll and other flows are dropped, as are the multimedia and communications roles.
      if (role != eConsole || (flow != eRender && flow != eCapture)) return S_OK;
      const Flow f = flow == eRender ? Flow::kRender : Flow::kCapture;
      // A null id is passed on as an empty string.
      return Forward([&](NotificationClient& c) { c.OnDefaultDeviceChanged(f, id != nullptr ? id : L""); });
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
      return Forward([&](NotificationClient& c) { c.OnPropertyValueChanged(id, FromNativeKey(key)); });
    }

    // After this returns no call reaches the client any more.
    void Detach() {
      // Takes the same mutex as Forward, so it waits for a call in progress to finish.
      std::lock_guard lock(mutex_);
      owner_ = nullptr;
    }

   private:
    template <typename Call>
    HRESULT Forward(Call call) {
      // The lock is held while the client runs, which keeps calls one at a time.
      std::lock_guard lock(mutex_);
      // After Detach, the system's calls are still answered with S_OK but go no further.
      if (owner_ == nullptr) return S_OK;
      try {
        call(*owner_->client_);
      } catch (...) {
        // A client must not throw into the system's thread.
      }
      return S_OK;
    }

    // Starts at 1 for the creator's reference, which client.Attach in Run adopts without an
    // AddRef.
    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    Impl* owner_;
  };

  // Holds the apartment, the enumerator and the registration for as long
  // as the registration lives.
  void Run() {
    // The apartment, enumerator and client live on this thread's stack until stop_ is set.
    ComApartment com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<Client> client;
    result_ = com.Usable() ? CreateEnumerator(&enumerator) : ErrorOfHresult(com.Result());
    if (result_ == kErrorSuccess) {
      client.Attach(new Client(this));
      result_ = ErrorOfHresult(enumerator->RegisterEndpointNotificationCallback(client.Get()));
    }
    // started_ is set on both success and failure, so Start never waits forever.
    started_.Set();
    // On failure the client's only reference goes when the ComPtr leaves scope, since nothing
    // registered it.
    if (result_ != kErrorSuccess) return;
    stop_.Wait();
    // Unregistering first stops new calls. Detach then waits for any call already under way.
    enumerator->UnregisterEndpointNotificationCallback(client.Get());
    client->Detach();
  }

  NotificationClient* client_;
  Event stop_;
  Event started_;
  // Stays a general failure unless Run stores another result.
  uint32_t result_ = kErrorGenFailure;
  std::thread thread_;
};

NotificationRegistration::NotificationRegistration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationRegistration::~NotificationRegistration() = default;

// *out is reset first, so every failure leaves it null.
uint32_t NotificationRegistration::Register(NotificationClient* client, std::unique_ptr<NotificationRegistration>* out) {
  out->reset();
  if (client == nullptr) return kErrorInvalidParameter;
  auto impl = std::make_unique<Impl>(client);
  // On failure impl is destroyed here; its thread has already been joined by Start.
  if (const uint32_t rc = impl->Start(); rc != kErrorSuccess) return rc;
  out->reset(new NotificationRegistration(std::move(impl)));
  return kErrorSuccess;
}

}  // namespace platform::endpoints
