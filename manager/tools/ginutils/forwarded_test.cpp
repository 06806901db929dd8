// The forwarding fields: how they are read and how this proxy's own
// statement is added.
#include "tools/ginutils/forwarded.h"

#include <gtest/gtest.h>

#include <optional>

namespace ginutils {
namespace {

// One ForwardedParam check: a header value, the parameter name asked for, and the expected result,
// where empty means none.
struct ParamCase {
  const char* header;
  const char* name;
  const char* expected;
};

TEST(ForwardedTest, ForwardedParamReadsTheFirstElementOnly) {
  // The third case shows that names and values are trimmed of blanks, and that the name matches
  // ignoring letter case.
  const ParamCase cases[] = {
      {"for=192.0.2.60;proto=http;by=203.0.113.43", "proto", "http"},
      {R"(For="[2001:db8:cafe::17]:4711")", "for", "[2001:db8:cafe::17]:4711"},
      {R"( host = "a:1" ; Proto=https, proto=http)", "PROTO", "https"},
      {"for=1.2.3.4, proto=https", "proto", ""},  // the second element is another hop
      {"proto", "proto", ""},                      // a name without "=" is no pair
      {"", "host", ""},
      {"x=1;x=2", "x", "1"},  // the first pair of that name
      {R"(for="a,b";proto=https)", "proto", "https"},  // a quoted "," does not end the element
      {R"(for="a;b";proto=wss)", "proto", "wss"},      // nor does a quoted ";" end the pair
  };
  // The streamed header and name identify which case failed.
  for (const ParamCase& c : cases) {
    EXPECT_EQ(ForwardedParam(c.header, c.name), c.expected) << c.header << " / " << c.name;
  }
}

TEST(ForwardedTest, FirstForwardedValueIsTheTrimmedTextBeforeTheFirstComma) {
  EXPECT_EQ(FirstForwardedValue(" https , http"), "https");
  EXPECT_EQ(FirstForwardedValue("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(FirstForwardedValue(""), "");
  // A leading comma leaves nothing before it, so the result is empty.
  EXPECT_EQ(FirstForwardedValue(", b"), "");
}

TEST(ForwardedTest, UpstreamForwardedPrefersTheNamedHeaderOverForwarded) {
  server::Header header;
  EXPECT_EQ(UpstreamForwarded(header, "X-Forwarded-Proto", "proto"), "");
  header.Add("Forwarded", "proto=wss;host=h");
  EXPECT_EQ(UpstreamForwarded(header, "X-Forwarded-Proto", "proto"), "wss");
  // The lowercase header name still matches, and its first value outranks the Forwarded proto
  // added earlier.
  header.Add("x-forwarded-proto", " https, http");
  EXPECT_EQ(UpstreamForwarded(header, "X-Forwarded-Proto", "proto"), "https");
}

TEST(ForwardedTest, RequestSchemeFallsBackToTheConnection) {
  server::Request request;
  EXPECT_EQ(RequestScheme(request), "http");
  request.tls = true;
  EXPECT_EQ(RequestScheme(request), "https");
  // Each step adds a higher-priority source: first the connection, then the Forwarded proto, then
  // X-Forwarded-Proto.
  request.header.Add("Forwarded", "for=x;proto=ftp");
  EXPECT_EQ(RequestScheme(request), "ftp");
  request.header.Add("X-Forwarded-Proto", "gopher");
  EXPECT_EQ(RequestScheme(request), "gopher");
}

// One SetForwardedParam check; after is nullopt when no Forwarded header should exist afterwards.
struct SetCase {
  std::optional<std::string> before;  // the Forwarded header, if any
  const char* name;
  const char* value;
  std::optional<std::string> after;
};

TEST(ForwardedTest, SetForwardedParamExtendsTheFirstElement) {
  const SetCase cases[] = {
      {std::nullopt, "host", "127.0.0.1:8080", R"(host="127.0.0.1:8080")"},
      {std::nullopt, "proto", "http", "proto=http"},
      {std::nullopt, "host", "[::1]", R"(host="[::1]")"},
      {std::nullopt, "host", R"("a:1")", R"(host="a:1")"},  // already quoted
      {std::nullopt, "host", "", std::nullopt},            // nothing to say
      {" for=1.2.3.4 ", "proto", "http", "for=1.2.3.4;proto=http"},
      {" for=1.2.3.4 , for=5.6.7.8", "proto", "http", "for=1.2.3.4;proto=http, for=5.6.7.8"},
      {"proto=https", "proto", "http", "proto=https"},  // the element has it already
      {"for=a, proto=https", "proto", "http", "for=a;proto=http, proto=https"},
      {R"(for="a,b";by=c)", "proto", "http", R"(for="a,b";by=c;proto=http)"},
  };
  // Each case starts from a fresh header, so earlier cases leave nothing behind.
  for (const SetCase& c : cases) {
    server::Header header;
    if (c.before) header.Add("Forwarded", *c.before);
    SetForwardedParam(header, c.name, c.value);
    if (c.after) {
      EXPECT_EQ(header.Get("Forwarded"), *c.after) << c.before.value_or("(none)") << " + " << c.name;
    } else {
      EXPECT_FALSE(header.Has("Forwarded")) << c.name;
    }
    // The header is replaced in place, never added as a second Forwarded line.
    EXPECT_EQ(header.Values("Forwarded").size(), header.Has("Forwarded") ? 1u : 0u);
  }
}

TEST(ForwardedTest, HostAndProtoKeepWhatAnEarlierProxySaid) {
  server::Header fresh;
  SetForwardedHost(fresh, "127.0.0.1:4000");
  SetForwardedProto(fresh, "http");
  EXPECT_EQ(fresh.Get("X-Forwarded-Host"), "127.0.0.1:4000");
  EXPECT_EQ(fresh.Get("X-Forwarded-Proto"), "http");
  // The host comes first because SetForwardedHost runs first. Its ":" makes it quoted, while http
  // needs no quotes.
  EXPECT_EQ(fresh.Get("Forwarded"), R"(host="127.0.0.1:4000";proto=http)");

  server::Header relayed;
  relayed.Add("X-Forwarded-Host", "front.example, inner");
  relayed.Add("Forwarded", "proto=https");
  SetForwardedHost(relayed, "127.0.0.1:4000");
  SetForwardedProto(relayed, "http");
  // Only the first listed host is kept; the ", inner" after it is dropped.
  EXPECT_EQ(relayed.Get("X-Forwarded-Host"), "front.example");
  // The proto from the Forwarded header is used because there was no X-Forwarded-Proto, and it
  // beats the "http" passed in.
  EXPECT_EQ(relayed.Get("X-Forwarded-Proto"), "https");
  // The element already had proto=https, which blocks a second proto, so only the host pair is
  // appended to it.
  EXPECT_EQ(relayed.Get("Forwarded"), "proto=https;host=front.example");
}

TEST(ForwardedTest, SetForwardedPrefixGoesBehindAnEarlierPrefix) {
  server::Header header;
  SetForwardedPrefix(header, "/dev/key/");
  EXPECT_EQ(header.Get("X-Forwarded-Prefix"), "/dev/key");
  // Set replaces the earlier value, standing for a prefix an outer proxy wrote.
  header.Set("X-Forwarded-Prefix", "/outer/");
  SetForwardedPrefix(header, "/dev/key");
  // The outer trailing slash is dropped before the new prefix is joined behind it.
  EXPECT_EQ(header.Get("X-Forwarded-Prefix"), "/outer/dev/key");
}

}  // namespace
}  // namespace ginutils
