/*
 * Table-driven tests of ParseCommandLine: flag combinations and the option values they set, a help
 * request that wins over every other argument, and unparsable input that ends with exit code 1 and
 * the usage on standard error. Each case goes through Parse, which puts a full program path first
 * so that the usage names only its file name.
 */
#include "vdm/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace vdm {
namespace {

// Puts a program path where argv[0] would be; ParseCommandLine keeps only its file name for the
// usage text, which the help test looks for.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/opt/arvix/arvix-manager");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, FlagsLongShortAndGrouped) {
  struct Case {
    std::vector<const char*> args;
    Options expected;
  };
  // Verbose counts occurrences: "-vvv" gives 3, and "--verbose" and "-v" one each, 5 in all; a
  // group such as "-tv" sets each flag it holds.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-m", "-t", "-a"}, {.minimize = true, .disabletray = true, .admin = true}},
      {{"--minimize", "--disabletray", "--admin"}, {.minimize = true, .disabletray = true, .admin = true}},
      {{"-v"}, {.verbose = 1}},
      {{"-vvv", "--verbose", "-v"}, {.verbose = 5}},
      {{"-tv", "--browser"}, {.disabletray = true, .verbose = 1, .browser = true}},
  };
  for (const Case& c : cases) {
    const CommandLine line = Parse(c.args);
    // The argument count and the first argument are enough to find the failing row in the table.
    SCOPED_TRACE(testing::PrintToString(c.args.size()) + " arguments, first " + (c.args.empty() ? "" : c.args[0]));
    EXPECT_FALSE(line.exit_code);
    EXPECT_EQ(line.standard_error, "");
    EXPECT_EQ(line.options.minimize, c.expected.minimize);
    EXPECT_EQ(line.options.disabletray, c.expected.disabletray);
    EXPECT_EQ(line.options.admin, c.expected.admin);
    EXPECT_EQ(line.options.verbose, c.expected.verbose);
    EXPECT_EQ(line.options.browser, c.expected.browser);
    EXPECT_FALSE(line.options.help);
  }
}

TEST(CommandLineTest, HelpListsEveryOptionWithItsTextAndWinsOverEverythingElse) {
  // Each list holds a help request somewhere: after an unknown option, after a stray positional,
  // or inside the group "-vh". AsksForHelp scans before parsing, so none of these reaches the
  // error path.
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
           {"-h"}, {"--help"}, {"-m", "--help", "-v"}, {"--no-such-option", "-h"}, {"-vh"}, {"-t", "extra", "--help"}}) {
    const CommandLine line = Parse(args);
    ASSERT_EQ(line.exit_code, 0);
    EXPECT_TRUE(line.options.help);
    EXPECT_EQ(line.standard_error, "");
    // The usage must list every flag in the joined "-m,--minimize" form with its description, and
    // the program's file name.
    for (const char* text : {"arvix-manager", "-m,--minimize", "Start application minimize", "-t,--disabletray",
                             "Disable tray icon", "-a,--admin", "Start as admin", "-h,--help", "Show help",
                             "-v,--verbose", "Be more verbose", "--browser"}) {
      EXPECT_NE(line.standard_output.find(text), std::string::npos) << text << " in\n" << line.standard_output;
    }
  }
}

TEST(CommandLineTest, AnArgumentThatCannotBeParsedEndsWithTheErrorAndTheUsage) {
  // An unknown long option, an unknown short option, a positional argument the app does not take,
  // and a value given to a flag all throw CLI::ParseError.
  for (const std::vector<const char*>& args :
       std::vector<std::vector<const char*>>{{"--no-such-option"}, {"-x"}, {"-m", "stray"}, {"--minimize=maybe"}}) {
    const CommandLine line = Parse(args);
    ASSERT_EQ(line.exit_code, 1) << args.back();
    EXPECT_EQ(line.standard_output, "");
    EXPECT_NE(line.standard_error.find("Usage:"), std::string::npos) << line.standard_error;
    // The error line comes first and names what was wrong.
    const std::string first_line = line.standard_error.substr(0, line.standard_error.find('\n'));
    // ParseCommandLine puts the error text before the help, so the first line holds the message
    // alone.
    EXPECT_EQ(first_line.find("Usage:"), std::string::npos) << line.standard_error;
    EXPECT_FALSE(first_line.empty());
  }
}

}  // namespace
}  // namespace vdm
