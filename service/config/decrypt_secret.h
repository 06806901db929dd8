#pragma once
// The service's reading of encrypted secrets (stored administration
// passwords). The manager writes them; the format is common/secret_format.h.
//
// Any thread may call these functions at once: every call builds its own
// cipher state and reads the machine's key file afresh. Failures of the
// cipher are logged at error severity on the main logger.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// Result codes of DecryptSecret.
inline constexpr int32_t kDecryptOk = 0;             // decrypted, or the input decoded to nothing
inline constexpr int32_t kDecryptNotEncrypted = -1;  // wrong length, wrong structure or CRC mismatch
inline constexpr int32_t kDecryptTooLong = -2;       // the decoded input is 65536 bytes or longer
inline constexpr int32_t kDecryptCipherFailed = -4;  // the key or the cipher failed

struct DecryptResult {
  std::string text;  // UTF-8; empty unless result is kDecryptOk
  int32_t result = kDecryptOk;
};

// Decodes `encrypted` leniently as base64 (up to the first character outside
// the alphabet), decrypts it with the machine's key (platform/crypto.h) and
// checks the frame. Plain text that somebody stored instead of an encrypted
// value mostly gives kDecryptNotEncrypted; a text whose first character is
// outside the base64 alphabet decodes to nothing and gives kDecryptOk with
// the empty text. A missing or unusable key file is logged and gives
// kDecryptCipherFailed.
DecryptResult DecryptSecret(std::string_view encrypted);

// The cipher stage, step by step as CNG runs it: open the provider, copy the
// vector, set CBC chaining, generate the key, learn the output size, decrypt.
// Each failing step logs its message with the status and the result is
// nullopt. The names are parameters so that each step's failure can be
// shown; the service always passes the defaults.
struct CipherSetup {
  std::u16string_view algorithm = u"AES";
  std::u16string_view chaining_mode = u"ChainingModeCBC";
  std::span<const uint8_t> key;
  std::span<const uint8_t> iv;
};
std::optional<std::vector<uint8_t>> DecryptBlocks(std::span<const uint8_t> cipher_text, const CipherSetup& setup);

}  // namespace norvex
