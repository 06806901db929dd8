#pragma once
// Forwarding fields of a reverse proxy: reading what a client or an earlier
// proxy says about the original request ("Forwarded", "X-Forwarded-*") and
// adding this proxy's own statement to the request it sends on. Pure
// functions over header values; any thread.
//
// A "Forwarded" value is a list of elements separated by ","; an element is
// a list of name=value pairs separated by ";". Only the first element is
// ever read or extended: it describes the hop nearest to the original
// client. A "," inside a double-quoted value does not end an element.
#include <string>
#include <string_view>

#include "server/header.h"
#include "server/request.h"

namespace ginutils {

// The first value of "X-Forwarded-Proto", else the "proto" parameter of the
// first element of "Forwarded", else "https" over TLS and "http" otherwise.
std::string RequestScheme(const server::Request& request);

// The first value of `header_name` (before the first ",", blanks trimmed),
// else the `param_name` parameter of the first element of "Forwarded".
std::string UpstreamForwarded(const server::Header& header, std::string_view header_name,
                              std::string_view param_name);

// The value of the first pair of the first element whose name, blanks
// trimmed, equals `param_name` ignoring letter case; blanks and double quotes
// trimmed from the value. Empty when there is none.
std::string ForwardedParam(std::string_view header_value, std::string_view param_name);

// The text before the first ",", blanks trimmed.
std::string FirstForwardedValue(std::string_view header_value);

// "X-Forwarded-Host" becomes what an earlier proxy said (UpstreamForwarded
// for "X-Forwarded-Host" and "host"), else `host`; the same value is added as
// the "host" parameter of "Forwarded".
void SetForwardedHost(server::Header& header, std::string_view host);
// The same for "X-Forwarded-Proto" and "proto".
void SetForwardedProto(server::Header& header, std::string_view scheme);
// "X-Forwarded-Prefix" becomes `prefix` (one trailing "/" removed), behind
// the prefix an earlier proxy set, if any.
void SetForwardedPrefix(server::Header& header, std::string_view prefix);
// Adds name=value to the first element of "Forwarded", unless `value` is
// empty or the element already has that parameter. A value with ":", "[" or
// "]" is put in double quotes (unless it already starts with one).
void SetForwardedParam(server::Header& header, std::string_view name, std::string_view value);

}  // namespace ginutils
