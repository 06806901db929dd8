/*
 * These tests check the Error rules. Wrapping puts the base text first and keeps the base findable
 * by Is. Equal text never means equal identity. A detail is found through wrapping. No error
 * matches only no error.
 */
#include "tools/errors.h"

#include <gtest/gtest.h>

namespace errors {
namespace {

TEST(Errors, WrappingKeepsTheBaseRecognisableAndItsTextFirst) {
  const Error base = New("string is not encrypted");
  const Error once = Wrap(base, "device ROOT#MEDIA#0000");
  const Error twice = Wrap(once, "saving", "AdminPassword");
  EXPECT_EQ(once.Text(), "string is not encrypted: device ROOT#MEDIA#0000");
  EXPECT_EQ(twice.Text(), "string is not encrypted: device ROOT#MEDIA#0000: saving: AdminPassword");
  EXPECT_TRUE(Is(base, base));
  EXPECT_TRUE(Is(once, base));
  EXPECT_TRUE(Is(twice, base));
  EXPECT_TRUE(Is(twice, once));
  // Is walks only toward wrapped nodes, so the base's own chain never reaches the node that wraps
  // it.
  EXPECT_FALSE(Is(base, once)) << "a base does not wrap what wraps it";
}

TEST(Errors, IdentityIsNotText) {
  const Error a = New("same text");
  const Error b = New("same text");
  // New makes a separate node on each call, and Is compares node addresses, never text.
  EXPECT_FALSE(Is(a, b));
  EXPECT_FALSE(Is(Wrap(a, "x"), b));
  const Error copy = a;  // copies keep the identity
  EXPECT_TRUE(Is(Wrap(copy, "x"), a));
}

TEST(Errors, ADetailIsFoundThroughWrapping) {
  struct Detail {
    int code;
  };
  const Error detailed = NewDetailed("failed", Detail{7});
  const Error wrapped = Wrap(detailed, "context");
  ASSERT_NE(As<Detail>(wrapped), nullptr);
  EXPECT_EQ(As<Detail>(wrapped)->code, 7);
  EXPECT_EQ(wrapped.Text(), "failed: context");
  // As compares the stored type_info with typeid(int), so the Detail stored here is not returned.
  EXPECT_EQ(As<int>(wrapped), nullptr) << "only a detail of the asked type";
  EXPECT_EQ(As<Detail>(New("plain")), nullptr);
  EXPECT_EQ(As<Detail>(Error()), nullptr);
}

TEST(Errors, NoErrorIsOnlyNoError) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  // Both sides are empty, and an empty target matches only an empty err.
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(none, New("x")));
  EXPECT_FALSE(Is(New("x"), none));
  EXPECT_FALSE(Wrap(none, "context")) << "wrapping success stays success";
}

}  // namespace
}  // namespace errors
