// The CNG cipher calls over the system's own BCrypt functions.
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/crypto.h"

namespace platform::crypto {

struct AlgorithmState {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~AlgorithmState() {
    if (handle != nullptr) ::BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct KeyState {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~KeyState() {
    if (handle != nullptr) ::BCryptDestroyKey(handle);  // the system wipes the key object
  }
};

struct CryptoAccess {
  static std::unique_ptr<AlgorithmState>& State(AlgorithmHandle& h) { return h.state_; }
  static std::unique_ptr<KeyState>& State(KeyHandle& h) { return h.state_; }
};

AlgorithmHandle::AlgorithmHandle() = default;
AlgorithmHandle::~AlgorithmHandle() = default;
AlgorithmHandle::AlgorithmHandle(AlgorithmHandle&&) noexcept = default;
AlgorithmHandle& AlgorithmHandle::operator=(AlgorithmHandle&&) noexcept = default;
void AlgorithmHandle::Close() noexcept { state_.reset(); }

KeyHandle::KeyHandle() = default;
KeyHandle::~KeyHandle() = default;
KeyHandle::KeyHandle(KeyHandle&&) noexcept = default;
KeyHandle& KeyHandle::operator=(KeyHandle&&) noexcept = default;
void KeyHandle::Destroy() noexcept { state_.reset(); }

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The interface accepts what the service passes and nothing more (the
// default provider, no flags, CBC only), the same on both systems; what
// passes is then the system's to judge.
NtStatus OpenAlgorithmProvider(AlgorithmHandle& algorithm, std::u16string_view algorithm_id,
                               std::u16string_view implementation, uint32_t flags) {
  if (!implementation.empty() || flags != 0) return kStatusInvalidParameter;
  if (algorithm_id != kAesAlgorithm) return kStatusNotFound;
  auto state = std::unique_ptr<AlgorithmState>(new (std::nothrow) AlgorithmState);
  if (!state) return kStatusNoMemory;
  const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&state->handle, Wide(algorithm_id).c_str(), nullptr, 0);
  if (status != 0) {
    state->handle = nullptr;
    return status;
  }
  // A new provider chains in CBC mode, which the system's default is too;
  // it is set anyway so that nothing depends on that default.
  static const wchar_t kCbc[] = L"ChainingModeCBC";
  const NTSTATUS mode = ::BCryptSetProperty(state->handle, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kCbc)), sizeof kCbc, 0);
  if (mode != 0) return mode;
  CryptoAccess::State(algorithm) = std::move(state);
  return kStatusSuccess;
}

NtStatus SetProperty(AlgorithmHandle& algorithm, std::u16string_view property, const void* value, size_t size,
                     uint32_t flags) {
  if (!algorithm.Valid()) return kStatusInvalidHandle;
  if (value == nullptr || flags != 0) return kStatusInvalidParameter;
  if (property != kChainingModeProperty) return kStatusNotSupported;
  std::u16string mode;
  const auto* bytes = static_cast<const unsigned char*>(value);
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes + i, sizeof unit);
    if (unit == u'\0') break;
    mode.push_back(unit);
  }
  if (mode != kChainingModeCbc) return kStatusNotSupported;
  std::wstring wide = Wide(mode);
  return ::BCryptSetProperty(CryptoAccess::State(algorithm)->handle, BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(wide.data()),
                             static_cast<ULONG>((wide.size() + 1) * sizeof(wchar_t)), 0);
}

NtStatus GenerateSymmetricKey(AlgorithmHandle& algorithm, KeyHandle& key, std::span<const uint8_t> secret,
                              uint32_t flags) {
  if (!algorithm.Valid()) return kStatusInvalidHandle;
  if (flags != 0) return kStatusInvalidParameter;
  if (secret.size() != 16 && secret.size() != 24 && secret.size() != 32) return kStatusInvalidParameter;
  auto state = std::unique_ptr<KeyState>(new (std::nothrow) KeyState);
  if (!state) return kStatusNoMemory;
  const NTSTATUS status =
      ::BCryptGenerateSymmetricKey(CryptoAccess::State(algorithm)->handle, &state->handle, nullptr, 0,
                                   const_cast<PUCHAR>(secret.data()), static_cast<ULONG>(secret.size()), 0);
  if (status != 0) {
    state->handle = nullptr;
    return status;
  }
  CryptoAccess::State(key) = std::move(state);
  return kStatusSuccess;
}

namespace {

NtStatus RunCipher(bool encrypt, KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv,
                   uint8_t* output, size_t output_size, size_t* result_size, uint32_t flags) {
  if (!key.Valid()) return kStatusInvalidHandle;
  if (result_size == nullptr || flags != 0) return kStatusInvalidParameter;
  if (!iv.empty() && iv.size() != kAesBlockSize) return kStatusInvalidParameter;
  if (input.size() % kAesBlockSize != 0) return kStatusInvalidBufferSize;
  if (input.size() > static_cast<size_t>(ULONG_MAX)) return kStatusInvalidParameter;
  *result_size = input.size();
  if (output == nullptr) return kStatusSuccess;
  if (output_size < input.size()) return kStatusBufferTooSmall;
  if (input.empty()) return kStatusSuccess;
  // CNG updates the vector in place to continue the chain; an empty one
  // starts from zeros, which goes through a buffer of our own.
  uint8_t chain[kAesBlockSize] = {};
  if (!iv.empty()) std::memcpy(chain, iv.data(), kAesBlockSize);
  // The vector that continues the chain is the last ciphertext block: the
  // output when encrypting, the input when decrypting (taken before the
  // call, since output and input may be one buffer). CNG updates it in
  // place too, but not every implementation of the interface does (Wine's
  // does not), so it is set here from the blocks themselves.
  uint8_t next_chain[kAesBlockSize] = {};
  if (!encrypt) std::memcpy(next_chain, input.data() + input.size() - kAesBlockSize, kAesBlockSize);
  ULONG written = 0;
  BCRYPT_KEY_HANDLE handle = CryptoAccess::State(key)->handle;
  const auto in = const_cast<PUCHAR>(input.data());
  const auto in_size = static_cast<ULONG>(input.size());
  const auto out_size = static_cast<ULONG>(std::min<size_t>(output_size, ULONG_MAX));
  const NTSTATUS status =
      encrypt ? ::BCryptEncrypt(handle, in, in_size, nullptr, chain, kAesBlockSize, output, out_size, &written, 0)
              : ::BCryptDecrypt(handle, in, in_size, nullptr, chain, kAesBlockSize, output, out_size, &written, 0);
  if (status != 0) return status;
  if (encrypt) std::memcpy(next_chain, output + input.size() - kAesBlockSize, kAesBlockSize);
  if (!iv.empty()) std::memcpy(iv.data(), next_chain, kAesBlockSize);
  *result_size = written;
  return kStatusSuccess;
}

}  // namespace

NtStatus Encrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags) {
  return RunCipher(true, key, input, iv, output, output_size, result_size, flags);
}

NtStatus Decrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags) {
  return RunCipher(false, key, input, iv, output, output_size, result_size, flags);
}

}  // namespace platform::crypto
