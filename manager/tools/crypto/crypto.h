#pragma once
// Encryption of the administration passwords that the manager stores, and
// the two forms in which a password travels: as stored (PasswordEncrypted)
// and as the user interface sees it (WebPasswordEncryptedHidden).
//
// The format is common/secret_format.h; the key and vector come from the
// machine's key file (platform/crypto.h). Encrypt creates that file when it
// is missing and the manager runs with administrator rights. Every call
// builds its own cipher, so any thread may call at any time.
#include <string>
#include <string_view>
#include <utility>

#include "tools/errors.h"

namespace crypto {

// "string is not encrypted": the text decodes as base64 but is not an
// encrypted value (length, structure or checksum).
const errors::Error& ErrNotEncrypted();
// "string is too long to encrypt/decrypt".
const errors::Error& ErrTooLong();
// "secret key file unavailable", wrapped with the file and the reason: the
// key file is missing, unreadable or damaged, or may not be created.
const errors::Error& ErrKeyUnavailable();

// Secrets longer than this many UTF-8 bytes are refused: their frames would
// exceed 65535 bytes, which no reader accepts.
inline constexpr size_t kMaxSecretBytes = 65514;

// The encrypted value (base64) of `text`; the empty text gives the empty
// text. Fails with ErrTooLong for texts over kMaxSecretBytes and with
// ErrKeyUnavailable when there is no usable key file.
std::pair<std::string, errors::Error> Encrypt(std::string_view text);

// The secret inside an encrypted value. Fails with the base64 error for text
// that is not strict base64 ("illegal base64 data at input byte N"), with
// ErrTooLong when it decodes to more than 65535 bytes, with ErrNotEncrypted
// when it is not an encrypted value, and with ErrKeyUnavailable. The empty
// text gives the empty secret.
std::pair<std::string, errors::Error> Decrypt(std::string_view encrypted);

// The 21-byte marker that stands for a stored secret in the user interface:
// U+2463, "password hidden", U+2463.
inline constexpr std::string_view kHiddenMarker = "\xE2\x91\xA3password hidden\xE2\x91\xA3";

// A password as stored in the registry: an encrypted value or the empty
// text (or plain text that somebody wrote there by hand).
struct PasswordEncrypted {
  std::string text;

  // The secret; the stored text itself when it does not decrypt. Never fails.
  std::string Decrypt() const;
  bool operator==(const PasswordEncrypted&) const = default;
};

// A password in the records exchanged with the user interface. It never
// shows a secret: written out it is empty or the hidden marker; read in it
// encrypts what the user typed. A field holding the marker after reading
// means "keep the stored secret"; an empty field clears it.
struct WebPasswordEncryptedHidden {
  std::string text;

  // Empty text gives no bytes, anything else the marker.
  std::string MarshalText() const;
  // The JSON string of MarshalText's result.
  std::string MarshalJSON() const;
  // The marker itself stays the marker (compared byte for byte); anything
  // else becomes Encrypt of it, whose error is returned and leaves the
  // field unchanged.
  errors::Error UnmarshalText(std::string_view raw);
  // The same for a JSON string; JSON null reads as the empty string. Other
  // JSON (numbers, objects, malformed text) is an error.
  errors::Error UnmarshalJSON(std::string_view json);

  bool IsHidden() const { return text == kHiddenMarker; }
  bool operator==(const WebPasswordEncryptedHidden&) const = default;
};

}  // namespace crypto
