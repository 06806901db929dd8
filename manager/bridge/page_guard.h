#pragma once
// Who may open the bridge's socket: the page that holds the run's token,
// served by this manager, in a browser on this machine.
//
// The token is 32 bytes of the system's secure random source, as 64
// lower-case hex digits. The page presents it in the WebSocket request's
// "Sec-WebSocket-Protocol" list as "token.<hex>" next to kSubprotocol, so
// that it appears in no URL the browser sends (no Referer, no history).
#include <optional>
#include <string>
#include <string_view>

#include "server/request.h"

namespace bridge {

inline constexpr std::string_view kSubprotocol = "arvix-bridge";
inline constexpr std::string_view kTokenPrefix = "token.";

// A fresh token; nullopt when the random source failed.
std::optional<std::string> NewToken();

// Compares in time that depends on the lengths only.
bool TokensEqual(std::string_view a, std::string_view b) noexcept;

// Why the upgrade request must be refused (empty: admitted). Checks, in
// this order: Host is "127.0.0.1:<port>" or "localhost:<port>"; Origin is
// "http://" followed by one of those; the subprotocol list offers
// kSubprotocol and the right token. The reason never contains the token.
std::string RefusalOf(const server::Request& request, int port, std::string_view token);

}  // namespace bridge
