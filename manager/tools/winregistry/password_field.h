#pragma once
// The stored password (crypto::PasswordEncrypted) is plain text to the
// marshaller: REG_SZ holding the encrypted value exactly as stored.
#include "tools/crypto/crypto.h"
#include "tools/winregistry/kinds.h"

namespace winregistry {

template <>
struct StringType<crypto::PasswordEncrypted> {
  static constexpr bool kIs = true;
  static std::string& Text(crypto::PasswordEncrypted& p) { return p.text; }
  static const std::string& Text(const crypto::PasswordEncrypted& p) { return p.text; }
};

}  // namespace winregistry
