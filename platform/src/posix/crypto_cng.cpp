// The CNG-shaped cipher calls over OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/crypto.h"

namespace platform::crypto {

// CBC is the only mode. It is recorded so that a key takes the mode its provider had when the key
// was made.
enum class ChainingMode { kCbc };

struct AlgorithmState {
  ChainingMode mode = ChainingMode::kCbc;
};

struct KeyState {
  ChainingMode mode = ChainingMode::kCbc;
  std::vector<uint8_t> secret;
  // The secret is overwritten before its memory is freed, so a destroyed or replaced key does not
  // leave its bytes behind.
  ~KeyState() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

// Lets the free functions below reach each handle's private state_ pointer.
struct CryptoAccess {
  static std::unique_ptr<AlgorithmState>& State(AlgorithmHandle& h) { return h.state_; }
  static std::unique_ptr<KeyState>& State(KeyHandle& h) { return h.state_; }
};

AlgorithmHandle::AlgorithmHandle() = default;
AlgorithmHandle::~AlgorithmHandle() = default;
AlgorithmHandle::AlgorithmHandle(AlgorithmHandle&&) noexcept = default;
AlgorithmHandle& AlgorithmHandle::operator=(AlgorithmHandle&&) noexcept = default;
// Close and Destroy only release the state. A key made earlier holds its own copy of mode and
// secret, so it stays usable after its provider is closed.
void AlgorithmHandle::Close() noexcept { state_.reset(); }

KeyHandle::KeyHandle() = default;
KeyHandle::~KeyHandle() = default;
KeyHandle::KeyHandle(KeyHandle&&) noexcept = default;
KeyHandle& KeyHandle::operator=(KeyHandle&&) noexcept = default;
void KeyHandle::Destroy() noexcept { state_.reset(); }

NtStatus OpenAlgorithmProvider(AlgorithmHandle& algorithm, std::u16string_view algorithm_id,
                               std::u16string_view implementation, uint32_t flags) {
  // Only the default implementation with no flags is accepted. Any algorithm other than AES is not
  // found, and on either failure the handle is left as it was.
  if (!implementation.empty() || flags != 0) return kStatusInvalidParameter;
  if (algorithm_id != kAesAlgorithm) return kStatusNotFound;
  // A nothrow new turns allocation failure into a status instead of an exception.
  auto state = std::unique_ptr<AlgorithmState>(new (std::nothrow) AlgorithmState);
  if (!state) return kStatusNoMemory;
  CryptoAccess::State(algorithm) = std::move(state);
  return kStatusSuccess;
}

NtStatus SetProperty(AlgorithmHandle& algorithm, std::u16string_view property, const void* value, size_t size,
                     uint32_t flags) {
  if (!algorithm.Valid()) return kStatusInvalidHandle;
  if (value == nullptr || flags != 0) return kStatusInvalidParameter;
  if (property != kChainingModeProperty) return kStatusNotSupported;
  // The value is a UTF-16 text; it ends at its NUL or at the end of the
  // buffer. Copy it out code unit by code unit: the caller's buffer need not
  // be aligned.
  std::u16string mode;
  const auto* bytes = static_cast<const unsigned char*>(value);
  // Two bytes are read per unit, and an odd last byte is ignored. Example: a size of 20 keeps only
  // the first 10 units, so a longer mode name cut there does not match.
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes + i, sizeof unit);
    if (unit == u'\0') break;
    mode.push_back(unit);
  }
  if (mode != kChainingModeCbc) return kStatusNotSupported;
  CryptoAccess::State(algorithm)->mode = ChainingMode::kCbc;
  return kStatusSuccess;
}

NtStatus GenerateSymmetricKey(AlgorithmHandle& algorithm, KeyHandle& key, std::span<const uint8_t> secret,
                              uint32_t flags) {
  if (!algorithm.Valid()) return kStatusInvalidHandle;
  if (flags != 0) return kStatusInvalidParameter;
  // 16, 24 and 32 bytes are the AES-128, -192 and -256 key sizes. Any other length fails before
  // the key handle changes.
  if (secret.size() != 16 && secret.size() != 24 && secret.size() != 32) return kStatusInvalidParameter;
  auto state = std::unique_ptr<KeyState>(new (std::nothrow) KeyState);
  if (!state) return kStatusNoMemory;
  state->mode = CryptoAccess::State(algorithm)->mode;
  state->secret.assign(secret.begin(), secret.end());
  CryptoAccess::State(key) = std::move(state);
  return kStatusSuccess;
}

namespace {

// Picks the cipher by key length. Any other length gives nullptr, which RunCipher reports as an
// invalid handle.
const EVP_CIPHER* CbcCipherFor(size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

// Encrypts or decrypts whole blocks in CBC mode with no padding. A non-empty iv is the starting
// vector, and on success it is replaced by the last ciphertext block, so the next call continues
// the chain. An empty iv starts from a zeroed vector and gets nothing back.
NtStatus RunCipher(bool encrypt, KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv,
                   uint8_t* output, size_t output_size, size_t* result_size, uint32_t flags) {
  if (!key.Valid()) return kStatusInvalidHandle;
  if (result_size == nullptr || flags != 0) return kStatusInvalidParameter;
  if (!iv.empty() && iv.size() != kAesBlockSize) return kStatusInvalidParameter;
  if (input.size() % kAesBlockSize != 0) return kStatusInvalidBufferSize;
  // EVP takes the length as an int, so anything above INT_MAX is refused.
  if (input.size() > static_cast<size_t>(INT_MAX)) return kStatusInvalidParameter;
  *result_size = input.size();
  // With no output buffer the call only reports the size; iv is untouched.
  if (output == nullptr) return kStatusSuccess;
  if (output_size < input.size()) return kStatusBufferTooSmall;
  // Every check above returns before iv is touched. Empty input succeeds here with size 0.
  if (input.empty()) return kStatusSuccess;

  KeyState& state = *CryptoAccess::State(key);
  const EVP_CIPHER* cipher = CbcCipherFor(state.secret.size());
  if (cipher == nullptr) return kStatusInvalidHandle;

  uint8_t chain[kAesBlockSize] = {};
  if (!iv.empty()) std::memcpy(chain, iv.data(), kAesBlockSize);
  // The vector that continues the chain is the last ciphertext block: the
  // output when encrypting, the input when decrypting. Take it before the
  // call, since output and input may be the same buffer.
  uint8_t next_chain[kAesBlockSize] = {};
  if (!encrypt) std::memcpy(next_chain, input.data() + input.size() - kAesBlockSize, kAesBlockSize);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return kStatusNoMemory;
  NtStatus status = kStatusUnsuccessful;
  int written = 0;
  int final_written = 0;
  // With padding off, the final step adds no bytes. The total written must equal the input size,
  // or the call counts as failed.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, state.secret.data(), chain, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, output, &written, input.data(), static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, output + written, &final_written) == 1 &&
      static_cast<size_t>(written + final_written) == input.size()) {
    status = kStatusSuccess;
  }
  EVP_CIPHER_CTX_free(ctx);
  // On failure iv keeps its old value.
  if (status != kStatusSuccess) return status;

  if (encrypt) std::memcpy(next_chain, output + input.size() - kAesBlockSize, kAesBlockSize);
  if (!iv.empty()) std::memcpy(iv.data(), next_chain, kAesBlockSize);
  return kStatusSuccess;
}

}  // namespace

// Encrypt and Decrypt differ only in the direction passed to RunCipher.
NtStatus Encrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags) {
  return RunCipher(true, key, input, iv, output, output_size, result_size, flags);
}

NtStatus Decrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags) {
  return RunCipher(false, key, input, iv, output, output_size, result_size, flags);
}

}  // namespace platform::crypto
