/*
 * Tests the dynamic library wrapper: how a system lookup text is folded into a symbol error,
 * loading a library by path and reaching its exports, the error and exception for a missing
 * symbol, and the error of a failed load.
 */
#include "process/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dynlib {
namespace {

// The processing library built next to the test executable, with the system's library suffix; the
// tests load it by this full path.
const std::string kArvix = ExecutableFolder() + "/norvex.arvix" + platform::kLibrarySuffix;

TEST(DynlibTest, SystemErrorsAreWrappedWithoutRepeatingTheName) {
  struct Case {
    std::string_view name;
    std::string_view system_text;
    std::string expected;
  };
  // Three cases: with no system text only the name follows the base text; a text that already
  // contains the name is used alone; otherwise the name and the text are joined with ": ".
  const Case cases[] = {
      {"f", "", "symbol not found: f"},
      {"arvix_X", "lib.so: undefined symbol: arvix_X", "symbol not found: lib.so: undefined symbol: arvix_X"},
      {"arvix_X", "The specified procedure could not be found.",
       "symbol not found: arvix_X: The specified procedure could not be found."},
  };
  for (const Case& c : cases) {
    const errors::Error err = WrapSystemError(ErrSymbol(), c.name, c.system_text);
    EXPECT_EQ(err.Text(), c.expected);
    EXPECT_TRUE(errors::Is(err, ErrSymbol()));
  }
}

TEST(DynlibTest, LoadsByPathAndFindsExports) {
  Library library;
  ASSERT_FALSE(library.Load(kArvix));
  EXPECT_TRUE(library.IsOk());
  EXPECT_EQ(library.GetPath(), kArvix);
  auto [symbol, err] = library.GetSymbol("arvix_GetVersion");
  EXPECT_FALSE(err);
  EXPECT_NE(symbol, nullptr);
  // MustSymbol returns the same address as GetSymbol when the export exists.
  EXPECT_EQ(library.MustSymbol("arvix_GetVersion"), symbol);
  library.Close();
  EXPECT_FALSE(library.IsOk());
}

TEST(DynlibTest, AMissingSymbolNamesItselfAndMustSymbolRaisesIt) {
  Library library;
  ASSERT_FALSE(library.Load(kArvix));
  auto [symbol, err] = library.GetSymbol("arvix_NoSuchFunction");
  EXPECT_EQ(symbol, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrSymbol()));
  EXPECT_TRUE(err.Text().starts_with("symbol not found: ")) << err.Text();
  EXPECT_NE(err.Text().find("arvix_NoSuchFunction"), std::string::npos) << err.Text();
  // The exception carries the same error GetSymbol returned, so both texts must match.
  try {
    library.MustSymbol("arvix_NoSuchFunction");
    ADD_FAILURE() << "MustSymbol returned";
  } catch (const SymbolError& e) {
    EXPECT_EQ(e.Error().Text(), err.Text());
  }
}

TEST(DynlibTest, AFailedLoadNamesThePathAndTheSystemsReason) {
  Library library;
  const std::string path = ExecutableFolder() + "/norvex.absent" + platform::kLibrarySuffix;
  const errors::Error err = library.Load(path);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrLoad()));
  EXPECT_TRUE(err.Text().starts_with("can not load dynamic library: " + path + ": ")) << err.Text();
  EXPECT_FALSE(library.IsOk());
}

}  // namespace
}  // namespace dynlib
