// Fuzzes the manager's password handling: decrypting any stored text,
// encrypting any typed text and reading any JSON from the page. Decrypt
// must fail with an error or return a secret, PasswordEncrypted::Decrypt
// must never fail, and everything Encrypt accepts must decrypt to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/testing/temp_system_root.h"
#include "tools/crypto/crypto.h"

namespace {

void EnsureTestKey() {
  static arvix::testing::TempSystemRoot* root = [] {
    auto* r = new arvix::testing::TempSystemRoot();
    r->WriteTestKeyFile();
    return r;
  }();
  (void)root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureTestKey();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto [secret, err] = crypto::Decrypt(input);
  if (err && !secret.empty()) __builtin_trap();
  const std::string used = crypto::PasswordEncrypted{std::string(input)}.Decrypt();
  if (used != (err ? std::string(input) : secret)) __builtin_trap();

  auto [encrypted, eerr] = crypto::Encrypt(input);
  if (size > crypto::kMaxSecretBytes) {
    if (!errors::Is(eerr, crypto::ErrTooLong())) __builtin_trap();
  } else {
    if (eerr) __builtin_trap();
    auto [back, berr] = crypto::Decrypt(encrypted);
    if (berr || back != input) __builtin_trap();
  }

  crypto::WebPasswordEncryptedHidden field;
  const errors::Error jerr = field.UnmarshalJSON(input);
  if (!jerr && !field.IsHidden() && !field.text.empty()) {
    // Whatever was read from the page is stored encrypted and shown hidden.
    if (field.MarshalText() != crypto::kHiddenMarker) __builtin_trap();
    if (crypto::Decrypt(field.text).second) __builtin_trap();
  }
  return 0;
}
