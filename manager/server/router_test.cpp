// Route matching and the percent-encoding of paths.
#include "server/router.h"

#include <gtest/gtest.h>

#include "server/path_escape.h"

namespace server {
namespace {

// Which handler answered, and with which parameters.
std::string Serve(const Router& router, const std::string& method, const std::string& path) {
  Request request;
  request.method = method;
  request.path = path;
  Context context(request);
  router.Serve(context);
  // The result is the status, the body, then each parameter in the order Params() iterates them.
  std::string result = std::to_string(context.Resp().status) + " " + context.Resp().body;
  for (const auto& [name, value] : context.Params()) result += " " + name + "=" + value;
  return result;
}

TEST(RouterTest, LiteralAndPatternRoutes) {
  Router router;
  router.GET("/", [](Context& c) { c.String(200, "root"); });
  router.GET("/js/base.js", [](Context& c) { c.String(200, "file"); });
  router.Any("/dev/:devid/*any", [](Context& c) { c.String(200, "dev"); });
  // HEAD "/" is 404 because "/" is a GET route and there is no "*" route for it. The catch-all
  // keeps the "/" in front of the rest and leaves "." and ".." as they are. "/dev/K" has no "/"
  // left for *any. An empty :devid fails, and "devx" is not the literal "dev".
  const std::pair<std::string, std::string> cases[] = {
      {"GET /", "200 root"},
      {"HEAD /", "404 404 page not found"},
      {"GET /js/base.js", "200 file"},
      {"GET /js/base.js/", "404 404 page not found"},
      {"GET /dev/K/status", "200 dev any=/status devid=K"},
      {"POST /dev/K/", "200 dev any=/ devid=K"},
      {"PUT /dev/K/a/../../b", "200 dev any=/a/../../b devid=K"},
      {"GET /dev/K", "404 404 page not found"},
      {"GET /dev//x", "404 404 page not found"},
      {"GET /devx/K/y", "404 404 page not found"},
  };
  for (const auto& [request, expected] : cases) {
    // Splits "GET /dev/K" at its first blank into a method and a path.
    const auto blank = request.find(' ');
    EXPECT_EQ(Serve(router, request.substr(0, blank), request.substr(blank + 1)), expected) << request;
  }
}

TEST(RouterTest, MiddlewareRunsAroundEveryRequestInOrder) {
  Router router;
  std::string trace;
  router.Use([&](Context&, const std::function<void()>& next) {
    trace += "a(";
    next();
    trace += ")a";
  });
  router.Use([&](Context&, const std::function<void()>& next) {
    trace += "b(";
    next();
    trace += ")b";
  });
  router.GET("/", [&](Context&) { trace += "h"; });
  Serve(router, "GET", "/");
  // The first middleware added is outermost and closes last.
  EXPECT_EQ(trace, "a(b(h)b)a");
  trace.clear();
  EXPECT_EQ(Serve(router, "GET", "/missing"), "404 404 page not found");
  // A path with no route still runs the whole chain, with NotFound in place of the handler.
  EXPECT_EQ(trace, "a(b()b)a");
}

TEST(PathEscapeTest, DecodingAndEncoding) {
  // Escaped dots decode to ".." and stay as they are; "%23" becomes "#".
  EXPECT_EQ(UnescapePath("/a%20b/%2e%2E/%23"), "/a b/../#");
  // "+" stays a plus sign in a path; it does not become a space.
  EXPECT_EQ(UnescapePath("/a+b"), "/a+b");
  // A truncated escape or one that is not hex is rejected, not passed through.
  EXPECT_FALSE(UnescapePath("/%"));
  EXPECT_FALSE(UnescapePath("/%2"));
  EXPECT_FALSE(UnescapePath("/%zz"));
  // Space, "?", "#", CR, LF, "%" and each UTF-8 byte of a non-ASCII character are escaped.
  EXPECT_EQ(EscapePath("/a b?c#d\r\n%/é"), "/a%20b%3Fc%23d%0D%0A%25/%C3%A9");
  // Unreserved characters, sub-delimiters, ":" and "@" stay as they are.
  EXPECT_EQ(EscapePath("/x-._~$&+,:;=@!'()*"), "/x-._~$&+,:;=@!'()*");
}

}  // namespace
}  // namespace server
