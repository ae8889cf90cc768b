// The demo's command line: splitting as Windows does, and the options with their faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_options.h"

namespace {

using Args = std::vector<std::string>;

// Each row pairs a raw line with the exact arguments expected, so a surplus empty argument fails
// as surely as a wrong one.
TEST(SplitCommandLine, BlanksQuotesAndBackslashes) {
  struct Case {
    const char* line;
    Args expected;
  };
  // The rows with blanks at the ends or in runs show that these make no empty arguments, and my"
  // "data shows that quotes inside a word group without splitting it.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"--window --start 60", {"--window", "--start", "60"}},
      {"  --start\t 5  ", {"--start", "5"}},
      {"--data \"my data\"", {"--data", "my data"}},
      {"--data my\" \"data", {"--data", "my data"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},                 // backslashes not before a quote are literal
      {"\"a\\\"b\"", {"a\"b"}},               // \" is a quote
      {"\"a\\\\\" b", {"a\\", "b"}},          // \\" is one backslash, then the quote ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(show::SplitCommandLine(c.line), c.expected);
  }
}

// The round trip through both functions, with one argument for each way quoting can go wrong:
// blanks, emptiness, an inner quote, and backslashes at the end or before a quote.
TEST(SplitCommandLine, QuotedArgumentsComeBackUnchanged) {
  const Args arguments = {"plain", "with space", "", "quote\"inside", "trailing\\", "back\\\"slash", "tab\there"};
  std::string line;
  for (const std::string& argument : arguments) {
    line += show::QuoteArgument(argument) + " ";
  }
  EXPECT_EQ(show::SplitCommandLine(line), arguments);
}

TEST(DemoOptions, ValidCommandLines) {
  struct Case {
    const char* label;
    Args args;
    bool window, loop, mute, help, stats;
    double start;
    const char* data;
  };
  // Rows are positional, and their flags run window, loop, mute, help, stats, which is not the
  // order in DemoOptions. The 133.9 row holds the upper limit as allowed, and --start=12.5 the
  // form with the value attached.
  const Case cases[] = {
      {"none: the demo as always", {}, false, false, false, false, false, 0.0, ""},
      {"window", {"--window"}, true, false, false, false, false, 0.0, ""},
      {"start", {"--start", "60"}, false, false, false, false, false, 60.0, ""},
      {"start with =", {"--start=12.5"}, false, false, false, false, false, 12.5, ""},
      {"start at the end", {"--start", "133.9"}, false, false, false, false, false, 133.9, ""},
      {"all", {"--loop", "--mute", "--stats", "--window", "--start", "0", "--data", "d"}, true, true, true, false, true,
       0.0, "d"},
      {"help", {"--help"}, false, false, false, true, false, 0.0, ""},
      {"-h", {"-h"}, false, false, false, true, false, 0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh for each row, since parsing writes the options it meets and does not reset the others.
    show::DemoOptions options;
    std::string error;
    ASSERT_TRUE(show::ParseDemoOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.window, c.window);
    EXPECT_EQ(options.loop, c.loop);
    EXPECT_EQ(options.mute, c.mute);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.stats, c.stats);
    EXPECT_EQ(options.start, c.start);
    EXPECT_EQ(options.dataDir, c.data);
  }
  // Parsing twice gives the same: getopt's state starts afresh.
  show::DemoOptions again;
  std::string error;
  EXPECT_TRUE(show::ParseDemoOptions({"--start", "3"}, &again, &error));
  EXPECT_EQ(again.start, 3.0);
}

TEST(DemoOptions, FaultsSayWhatIsWrong) {
  struct Case {
    Args args;
    const char* error;
  };
  // A missing value is reported by ParseLongOptions itself, a bad one by the callback. The -1 row
  // shows that the word after --start is taken as its value even with a leading dash, and
  // --window=yes that a flag given a value is refused under its whole text.
  const Case cases[] = {
      {{"--start"}, "--start needs a value"},
      {{"--start", "abc"}, "--start needs a time in seconds from 0 to 133.9, not 'abc'"},
      {{"--start", "-1"}, "--start needs a time in seconds from 0 to 133.9, not '-1'"},
      {{"--start", "134"}, "--start needs a time in seconds from 0 to 133.9, not '134'"},
      {{"--start", "nan"}, "--start needs a time in seconds from 0 to 133.9, not 'nan'"},
      {{"--start", "5s"}, "--start needs a time in seconds from 0 to 133.9, not '5s'"},
      {{"--data", ""}, "--data needs a non-empty value"},
      {{"--fullscreen"}, "unknown argument '--fullscreen'"},
      {{"--window=yes"}, "unknown argument '--window=yes'"},
      {{"-x"}, "unknown argument '-x'"},
      {{"movie.mp4"}, "unknown argument 'movie.mp4'"},
      {{"--window", "extra"}, "unknown argument 'extra'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    show::DemoOptions options;
    std::string error;
    EXPECT_FALSE(show::ParseDemoOptions(c.args, &options, &error));
    // The whole message is compared, so rewording one in ParseDemoOptions means changing the rows
    // here.
    EXPECT_EQ(error, c.error);
  }
}

TEST(DemoOptions, UsageNamesEveryOptionAndKey) {
  const std::string usage = show::DemoUsage("quil-sw");
  // Searching backwards from position 0 can match at the very start alone, so this tests the
  // prefix.
  EXPECT_EQ(usage.rfind("usage: quil-sw [options]\n", 0), 0u);
  // Looks for the names, not the numbers or descriptions beside them, so a changed limit in the
  // text goes unnoticed here.
  for (const char* word : {"--window", "--start T", "--loop", "--mute", "--stats", "--data DIR", "--help", "Space", "Left / Right",
                           "Page Up / Page Down", "Home", "F11 or Alt+Enter", "F12", "Escape"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
