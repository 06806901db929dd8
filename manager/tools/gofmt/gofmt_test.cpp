/*
 * Checks Sprintf against Go's output. A table covers verbs, flags, widths and precisions over
 * text, numbers, errors, containers, optionals and described records. The next test covers misfit
 * forms: a wrong verb, a missing or extra argument and a trailing "%". The last prints a full
 * described record that holds a nested one.
 */
#include "tools/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vdm/app_description.h"

namespace gofmt {
namespace {

// Described with BOOST_DESCRIBE_STRUCT, so %v prints its fields in declared order and %+v names
// them.
struct Point {
  int X = 0;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(Point, (), (X, Label))

struct Named {
  // Its String member supplies the text for both %v and %s.
  std::string String() const { return "named"; }
};

TEST(SprintfTest, VerbsPrintEachKindAsGoDoes) {
  const errors::Error base = errors::New("failed to save configuration in registry");
  const std::vector<int> list{1, 2, 3};
  const std::map<std::string, int> map{{"b", 2}, {"a", 1}};
  const std::optional<int> empty;
  const char* null_text = nullptr;
  struct Case {
    std::string got;
    std::string expected;
  };
  // A char such as 'x' takes the unsigned path, so %q prints it as a quoted character; the map
  // prints "a" before "b" because std::map iterates in key order.
  const Case cases[] = {
      {Sprintf("%s and %d", "text", 42), "text and 42"},
      {Sprintf("%v %v %v", true, -7, 2.5), "true -7 2.5"},
      {Sprintf("%v %v %v", 1e6, 123456.0, 0.00001), "1e+06 123456 1e-05"},
      {Sprintf("%.2f|%e|%g", 3.14159, 1234.5, 0.5), "3.14|1.234500e+03|0.5"},
      {Sprintf("%q", "say \"hi\"\n\x01"), R"("say \"hi\"\n\x01")"},
      {Sprintf("%q %q", "é", 'x'), "\"é\" 'x'"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%x", "AZ"), "415a"},
      {Sprintf("%5d|%-5d|%05d|%+d", 42, 42, -42, 42), "   42|42   |-0042|+42"},
      {Sprintf("%6s|%-6s|%.2s", "ab", "ab", "abc"), "    ab|ab    |ab"},
      {Sprintf("%d %d", LLONG_MIN, std::uint64_t{18446744073709551615u}),
       "-9223372036854775808 18446744073709551615"},
      {Sprintf("%v|%s", base, errors::Error{}), "failed to save configuration in registry|<nil>"},
      {Sprintf("%v %v %v", list, map, empty), "[1 2 3] map[a:1 b:2] <nil>"},
      {Sprintf("%v %+v", Point{3, "p"}, Point{3, "p"}), "{3 p} {X:3 Label:p}"},
      {Sprintf("%v %s %v", Named{}, Named{}, null_text), "named named <nil>"},
      {Sprintf("100%%"), "100%"},
  };
  // EXPECT_EQ records each mismatch and goes on, so one run reports every failing case.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(SprintfTest, MisfitsAreShownInGoForms) {
  EXPECT_EQ(Sprintf("%d", "text"), "%!d(string=text)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Sprintf("%t", 1.5), "%!t(float64=1.5)");
  EXPECT_EQ(Sprintf("%s %d", "only"), "only %!d(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", 2, "b"), "a%!(EXTRA int=2, string=b)");
  EXPECT_EQ(Sprintf("end %"), "end %!(NOVERB)");
}

TEST(SprintfTest, ARecordPrintsItsFieldsInOrderWithNestedRecords) {
  vdm::AppDescription description;
  description.Title = "Arvix";
  // Only Title is set; the other fields keep their defaults, the nested record prints in braces
  // and bools print as "true".
  EXPECT_EQ(ToString(description),
            "{arvix Arvix VDM Arvix NORVEX Arvix drv " + std::string(vdm::kServiceExe) +
                " Arvix.drv 2.0.0 41000 {L|R -36 0 3 6 -9} true true}");
}

}  // namespace
}  // namespace gofmt
