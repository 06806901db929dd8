#pragma once
// Symmetric encryption shaped as Windows' CNG (BCrypt) calls, and the
// machine's secret key file.
//
// The service decrypts stored passwords step by step as it would with CNG:
// open the "AES" provider, set the chaining mode, generate a key from raw
// bytes, ask Decrypt for the output size, then decrypt. Each call returns an
// NTSTATUS-like code so that a failure can be reported with the status the
// caller logs. On Linux the cipher is OpenSSL's AES in CBC mode without any
// padding: inputs must be whole blocks.
//
// Every call works on the handles it is given and nothing else, so any
// number of threads may encrypt and decrypt at once with handles of their
// own. A handle must not be used by two threads at the same time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

// NTSTATUS: 0 is success, failures have the top bits set. Print them as
// unsigned hexadecimal.
using NtStatus = int32_t;

inline constexpr NtStatus kStatusSuccess = 0;
inline constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001);
inline constexpr NtStatus kStatusInvalidHandle = static_cast<NtStatus>(0xC0000008);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000D);
inline constexpr NtStatus kStatusNoMemory = static_cast<NtStatus>(0xC0000017);
inline constexpr NtStatus kStatusBufferTooSmall = static_cast<NtStatus>(0xC0000023);
inline constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BB);
inline constexpr NtStatus kStatusInvalidBufferSize = static_cast<NtStatus>(0xC0000206);
inline constexpr NtStatus kStatusNotFound = static_cast<NtStatus>(0xC0000225);

// Names as CNG spells them.
inline constexpr std::u16string_view kAesAlgorithm = u"AES";
inline constexpr std::u16string_view kChainingModeProperty = u"ChainingMode";
inline constexpr std::u16string_view kChainingModeCbc = u"ChainingModeCBC";

inline constexpr size_t kAesBlockSize = 16;

struct AlgorithmState;
struct KeyState;

// An open algorithm provider (BCRYPT_ALG_HANDLE). Closed on destruction.
class AlgorithmHandle {
 public:
  AlgorithmHandle();
  ~AlgorithmHandle();
  AlgorithmHandle(AlgorithmHandle&&) noexcept;
  AlgorithmHandle& operator=(AlgorithmHandle&&) noexcept;
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;

  bool Valid() const noexcept { return state_ != nullptr; }
  void Close() noexcept;  // BCryptCloseAlgorithmProvider

 private:
  friend struct CryptoAccess;
  std::unique_ptr<AlgorithmState> state_;
};

// A symmetric key (BCRYPT_KEY_HANDLE). Its bytes are wiped when destroyed.
class KeyHandle {
 public:
  KeyHandle();
  ~KeyHandle();
  KeyHandle(KeyHandle&&) noexcept;
  KeyHandle& operator=(KeyHandle&&) noexcept;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  bool Valid() const noexcept { return state_ != nullptr; }
  void Destroy() noexcept;  // BCryptDestroyKey

 private:
  friend struct CryptoAccess;
  std::unique_ptr<KeyState> state_;
};

// BCryptOpenAlgorithmProvider. Only kAesAlgorithm exists (an unknown name
// gives kStatusNotFound); `implementation` must be empty (the default
// provider) and `flags` 0. A new provider chains in CBC mode.
NtStatus OpenAlgorithmProvider(AlgorithmHandle& algorithm, std::u16string_view algorithm_id,
                               std::u16string_view implementation = {}, uint32_t flags = 0);

// BCryptSetProperty. The value is passed as CNG passes it: raw bytes of
// `size`; for kChainingModeProperty a UTF-16 text in host order, ended by a
// NUL within `size` or by the end of the buffer. Only kChainingModeCbc is
// supported (another mode gives kStatusNotSupported, an unknown property
// kStatusNotSupported too).
NtStatus SetProperty(AlgorithmHandle& algorithm, std::u16string_view property, const void* value,
                     size_t size, uint32_t flags = 0);

// BCryptGenerateSymmetricKey without a key object buffer: 16, 24 or 32
// secret bytes (AES-128/192/256); other sizes give kStatusInvalidParameter.
// The key takes the provider's chaining mode at this moment.
NtStatus GenerateSymmetricKey(AlgorithmHandle& algorithm, KeyHandle& key, std::span<const uint8_t> secret,
                              uint32_t flags = 0);

// BCryptEncrypt / BCryptDecrypt without padding (flags must be 0). The input
// must be a whole number of blocks (else kStatusInvalidBufferSize). With a
// null `output` only `*result_size` is set (the input size) and nothing else
// changes. Otherwise `output_size` must hold the input size (else
// kStatusBufferTooSmall); the output may be the input buffer itself. `iv`
// holds the chaining vector, one block, and is updated in place to continue
// the chain, as CNG does; an empty `iv` starts from zeros.
NtStatus Encrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags = 0);
NtStatus Decrypt(KeyHandle& key, std::span<const uint8_t> input, std::span<uint8_t> iv, uint8_t* output,
                 size_t output_size, size_t* result_size, uint32_t flags = 0);

// --- The machine's secret key file -------------------------------------
//
// Stored passwords are encrypted with one AES-256 key and one chaining
// vector that every program of this machine shares. They are never built
// into the programs: they live in a file of 48 random bytes (32 key bytes,
// then 16 vector bytes), mode 0600, which an administrator's process creates
// on first need. Its place is $ARVIX_SECRET_KEY_FILE when set, otherwise
// <system root>/keys/secret.key.

inline constexpr size_t kSecretKeySize = 32;
inline constexpr size_t kSecretIvSize = 16;
inline constexpr size_t kSecretKeyFileSize = kSecretKeySize + kSecretIvSize;

struct SecretKeyMaterial {
  std::array<uint8_t, kSecretKeySize> key{};
  std::array<uint8_t, kSecretIvSize> iv{};
  ~SecretKeyMaterial();  // wipes the bytes
};

std::filesystem::path SecretKeyFilePath();

// Reads the key file at `path`. On failure returns nullopt and sets `error`
// to a sentence that names the file and the reason (missing, unreadable,
// wrong size, writable by others). Never creates anything.
std::optional<SecretKeyMaterial> ReadSecretKeyFile(const std::filesystem::path& path, std::string* error);

// As ReadSecretKeyFile, but creates the file with fresh random bytes when it
// does not exist yet. Safe against other processes doing the same at the
// same moment: the bytes are written to a private temporary file that is
// then linked into place without replacing anything, so every process ends
// up with the one file that won. A missing parent folder is created with
// mode 0700. The caller decides whether it may create (administrator rights).
std::optional<SecretKeyMaterial> ReadOrCreateSecretKeyFile(const std::filesystem::path& path, std::string* error);

// --- Random bytes ---------------------------------------------------------
//
// Fills `out` from the system's cryptographically secure source (getrandom
// on Linux, BCryptGenRandom on Windows). False when the source failed; the
// bytes must not be used then.
bool RandomBytes(std::span<uint8_t> out);

}  // namespace platform::crypto
