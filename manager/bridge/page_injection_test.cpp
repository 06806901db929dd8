/*
 * Checks both injection functions against tables of inputs and exact expected outputs, tracing
 * each case by its input.
 */
#include "bridge/page_injection.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(PageInjection, TheBlockGoesRightAfterTheFirstHeadOrHtmlStartTag) {
  struct Case {
    const char* html;
    const char* expected;
  };
  // The cases walk the fallbacks in order: a case-insensitive <head> with attributes, a <header>
  // that must not count as <head>, then <html>, then after a doctype, then position 0, including
  // empty input.
  const Case cases[] = {
      {"<!DOCTYPE html><html><head><title>t</title></head></html>",
       "<!DOCTYPE html><html><head>[B]<title>t</title></head></html>"},
      {"<html lang=\"en\"><HEAD data-x=\"1\"><script>own()</script>", "<html lang=\"en\"><HEAD data-x=\"1\">[B]<script>own()</script>"},
      {"<html><header>h</header><head></head>", "<html><header>h</header><head>[B]</head>"},
      {"<html lang=en><body>x</body></html>", "<html lang=en>[B]<body>x</body></html>"},
      {"<!doctype html><p>x</p>", "<!doctype html>[B]<p>x</p>"},
      {"<p>x</p>", "[B]<p>x</p>"},
      {"", "[B]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(InjectAtHeadStart(c.html, "[B]"), c.expected);
  }
}

TEST(PageInjection, ScriptTextCannotEndItsElementEarly) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // The last case already holds '<\/', which is left as it is because its '<' is followed by a
  // backslash, not '/'.
  const Case cases[] = {
      {"a = 1;", "<script>a = 1;</script>"},
      {"s = '</script><b>';", "<script>s = '<\\/script><b>';</script>"},
      {"s = '</SCRIPT >';", "<script>s = '<\\/SCRIPT >';</script>"},
      {"s = '<!-- x';", "<script>s = '<\\!-- x';</script>"},
      {"r = /<\\/p>/;", "<script>r = /<\\/p>/;</script>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ScriptElement(c.code), c.expected);
  }
}

}  // namespace
}  // namespace bridge
