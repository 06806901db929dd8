#pragma once
// Percent-encoding of URL paths, as a request target carries them.
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Decodes every "%XX"; nullopt for a "%" that is not followed by two hex
// digits. "+" stays "+" (it means a blank only in queries).
std::optional<std::string> UnescapePath(std::string_view escaped);

// Encodes what may not stand literally in a path: every byte but letters,
// digits, "-._~" and "/$&+,:;=@!'()*" becomes "%XX". What it returns can go
// into a request line whatever the path held ("?", "#", blanks, control
// characters and line feeds included).
std::string EscapePath(std::string_view path);

}  // namespace server
