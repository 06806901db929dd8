/*
 * Tests the handlers MakeHandler builds. Each handler takes a call's sequence id and a JSON array
 * of arguments, and answers a BindReply with a status and a JSON result text. A table of Case rows
 * pairs a handler with a request and the exact expected reply, and one parameterized test runs
 * each row. Separate tests cover unparsable requests, very large and deeply nested arguments, when
 * the wrapped function runs, and state kept across calls. Status 0 carries the function's encoded
 * result, and -1 carries an error message encoded as a JSON string.
 */
#include "webview/bound_call.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vdm/devices/device.h"

namespace webview {
namespace {

// What the compiler refuses, where a dynamic binder refuses at call time.
static_assert(!Bindable<int>, "only functions can be bound");
// Results are at most a value and an error, and a pair's second member must be errors::Error, as
// the next two checks show.
static_assert(!Bindable<std::tuple<int, int, errors::Error> (*)()>, "more than two results");
static_assert(!Bindable<std::pair<int, int> (*)()>, "second return value must be an error");
static_assert(Bindable<std::pair<int, errors::Error> (*)()>);
// A single Variadic<nlohmann::json> parameter takes any number of arguments, and a std::function
// is accepted as well as a plain function pointer.
static_assert(Bindable<void (*)(Variadic<nlohmann::json>)>);
static_assert(Bindable<std::function<errors::Error(std::string)>>);

// The shared error whose text "boom" the error rows expect as their JSON string result.
const errors::Error kBoom = errors::New("boom");

// One table row: name becomes the test's name suffix, status is the expected reply status (0 or
// -1), and result is the exact expected JSON text.
struct Case {
  const char* name;
  BoundCallHandler handler;
  std::string request;
  int status;
  std::string result;
};

class BoundCallTest : public ::testing::TestWithParam<Case> {};

BoundCallHandler Fixed() {
  // Two fixed parameters, so a request must hold exactly an int and a string; for example [1,"x"]
  // gives "1x".
  return MakeHandler([](int a, std::string b) { return std::to_string(a) + b; });
}
BoundCallHandler WithRest() {
  // The fixed first argument is decoded, then the rest are collected into rest.values; for example
  // ["a",1] gives "a:[1]".
  return MakeHandler([](std::string first, Variadic<nlohmann::json> rest) {
    return first + ":" + nlohmann::json(rest.values).dump();
  });
}
BoundCallHandler Record() {
  // Echoes the device, so a record's decoding and re-encoding can be compared field by field.
  return MakeHandler([](devices::WebDevice device) { return device; });
}
BoundCallHandler ErrorOnly() {
  // An error-only result: an empty error answers status 0 with null, and a set one answers -1 with
  // its text.
  return MakeHandler([](bool fail) { return fail ? kBoom : errors::Error{}; });
}
BoundCallHandler ValueAndError() {
  // A value with an error: the 7 is reported only when the error is empty.
  return MakeHandler([](bool fail) -> std::pair<int, errors::Error> {
    if (fail) return {7, kBoom};
    return {7, {}};
  });
}

TEST_P(BoundCallTest, ReplyFollowsTheRules) {
  const Case& c = GetParam();
  // The sequence id "1" plays no part in these expectations; only the request text is decoded.
  const BindReply reply = c.handler("1", c.request);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.result, c.result);
}

// As the rows show, a fraction, a number past 2147483647 or one too long for an integer is refused
// for an int, and the huge one is printed as 1e+20. Nulls leave parameters at zero values, unknown
// record fields are ignored, an empty optional encodes as null, NaN becomes an error reply, and
// invalid UTF-8 in a result or error text becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Rules, BoundCallTest,
    ::testing::Values(
        Case{"fixed", Fixed(), R"([1,"x"])", 0, R"("1x")"},
        Case{"fixedTooFew", Fixed(), R"([1])", -1, R"("function arguments mismatch")"},
        Case{"fixedTooMany", Fixed(), R"([1,"x",3])", -1, R"("function arguments mismatch")"},
        Case{"fixedNone", Fixed(), R"([])", -1, R"("function arguments mismatch")"},
        Case{"nullsKeepZeroValues", Fixed(), R"([null,null])", 0, R"("0")"},
        Case{"textForNumber", Fixed(), R"(["1","x"])", -1,
             R"("json: cannot unmarshal string into value of type int32")"},
        Case{"fraction", Fixed(), R"([1.5,"x"])", -1,
             R"("json: cannot unmarshal number 1.5 into value of type int32")"},
        Case{"tooLargeForInt", Fixed(), R"([2147483648,"x"])", -1,
             R"("json: cannot unmarshal number 2147483648 into value of type int32")"},
        Case{"hugeNumber", Fixed(), R"([99999999999999999999,"x"])", -1,
             R"("json: cannot unmarshal number 1e+20 into value of type int32")"},
        Case{"objectForText", Fixed(), R"([1,{"a":1}])", -1,
             R"("json: cannot unmarshal object into value of type string")"},
        Case{"notAnArray", Fixed(), R"({"a":1})", -1,
             R"("json: cannot unmarshal object into value of type []json.RawMessage")"},
        Case{"variadicNeedsTheFixedOnes", WithRest(), R"([])", -1, R"("function arguments mismatch")"},
        Case{"variadicEmpty", WithRest(), R"(["a"])", 0, R"("a:[]")"},
        Case{"variadicMany", WithRest(), R"(["a",1,{"k":true},null,[2]])", 0, R"("a:[1,{\"k\":true},null,[2]]")"},
        Case{"variadicFixedPartChecked", WithRest(), R"([1,2])", -1,
             R"("json: cannot unmarshal number into value of type string")"},
        Case{"record", Record(), R"([{"Name":"dev","HttpPort":8080,"Unknown":1}])", 0,
             R"({"UUID":"","Name":"dev","AdminPassword":"","Groups":"","HttpPort":8080})"},
        Case{"recordFieldMismatch", Record(), R"([{"HttpPort":"x"}])", -1,
             R"("json: cannot unmarshal string into struct field devices.WebDevice.HttpPort")"},
        Case{"recordFromText", Record(), R"(["dev"])", -1,
             R"("json: cannot unmarshal string into value of type devices.WebDevice")"},
        Case{"noResult", MakeHandler([] {}), R"([])", 0, "null"},
        Case{"emptyError", ErrorOnly(), R"([false])", 0, "null"},
        Case{"error", ErrorOnly(), R"([true])", -1, R"("boom")"},
        Case{"valueWithoutError", ValueAndError(), R"([false])", 0, "7"},
        Case{"errorDropsTheValue", ValueAndError(), R"([true])", -1, R"("boom")"},
        Case{"emptyOptional", MakeHandler([] { return std::optional<std::vector<int>>{}; }), "[]", 0, "null"},
        Case{"emptyList", MakeHandler([] { return std::vector<int>{}; }), "[]", 0, "[]"},
        Case{"notEncodable", MakeHandler([] { return std::nan(""); }), "[]", -1,
             R"("json: unsupported value: NaN")"},
        Case{"badTextIsReplaced", MakeHandler([] { return std::string("a\xff"); }), "[]", 0, "\"a\xEF\xBF\xBD\""},
        Case{"badErrorTextIsReplaced", MakeHandler([] { return errors::New("bad \xff"); }), "[]", -1,
             "\"bad \xEF\xBF\xBD\""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(BoundCall, ARequestThatIsNotJsonFailsWithTheParsersText) {
  // The request stops after "[1,", so parsing fails before any argument is decoded.
  const BindReply reply = Fixed()("1", "[1,");
  EXPECT_EQ(reply.status, -1);
  const std::string text = nlohmann::json::parse(reply.result).get<std::string>();
  // The result is a JSON string holding the parser's message, which begins with "parse error".
  EXPECT_TRUE(text.starts_with("parse error")) << text;
  EXPECT_EQ(text.find("json.exception"), std::string::npos) << "the library's tag is not part of the text";
}

TEST(BoundCall, AHugeArgumentGoesThroughWhole) {
  // 4 << 20 is 4,194,304 characters, and the reply must hold all of them unchanged after "3".
  const std::string big(4 << 20, 'z');
  const BindReply reply = Fixed()("1", nlohmann::json::array({3, big}).dump());
  ASSERT_EQ(reply.status, 0);
  EXPECT_EQ(nlohmann::json::parse(reply.result).get<std::string>(), "3" + big);
}

// The page decides how deep its arguments nest; a deep one is refused
// instead of running the window thread out of stack.
TEST(BoundCall, ADeeplyNestedArgumentIsRefused) {
  std::vector<nlohmann::json> got;
  // Captures the arguments, so got stays empty when the function never runs.
  BoundCallHandler handler = MakeHandler([&got](Variadic<nlohmann::json> args) { got = args.values; });
  const std::size_t depth = 1000000;
  // One million opening brackets, then one million closing ones, inside the outer array:
  // well-formed, but nested a million deep.
  const std::string request = "[" + std::string(depth, '[') + std::string(depth, ']') + "]";
  const BindReply reply = handler("1", request);
  EXPECT_EQ(reply.status, -1);
  EXPECT_TRUE(got.empty());
  // Four levels are accepted, so the refusal depends on depth rather than on any nesting at all.
  EXPECT_EQ(handler("2", "[[[[1]]]]").status, 0) << "ordinary nesting still passes";
}

TEST(BoundCall, TheFunctionRunsOnlyWhenTheArgumentsDecode) {
  int calls = 0;
  // Counts the runs, to show that a rejected request leaves the function uncalled.
  BoundCallHandler handler = MakeHandler([&calls](int) { ++calls; });
  // "x" does not decode as an int, and [1,2] has one argument too many, so neither call runs the
  // function.
  handler("1", R"(["x"])");
  handler("2", R"([1,2])");
  EXPECT_EQ(calls, 0);
  handler("3", R"([1])");
  EXPECT_EQ(calls, 1);
}

TEST(BoundCall, AStatefulFunctionKeepsItsStateAcrossCalls) {
  // The mutable lambda's counter lives in the handler, so the second call sees n at 1 and returns
  // 2.
  BoundCallHandler handler = MakeHandler([n = 0]() mutable { return ++n; });
  handler("1", "[]");
  EXPECT_EQ(handler("2", "[]").result, "2");
}

}  // namespace
}  // namespace webview
