// The demo's command line, as WinMain receives it: one string.
#pragma once

#include <string>
#include <vector>

namespace show {

struct DemoOptions {
  bool window = false;   // an 800x600 window instead of full screen
  double start = 0.0;    // seconds into the show
  bool loop = false;
  bool mute = false;
  bool stats = false;    // print the frame rate and frame times at the end
  std::string dataDir;   // empty: looked for (see data_directory.h)
  bool help = false;
};

// Splits a command line into arguments as Windows programs do: blanks separate, double
// quotes group, a backslash escapes a quote (2n backslashes before a quote give n and the
// quote groups; 2n + 1 give n and a literal quote), other backslashes are literal.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes an argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// False with *error set on a bad option or value. No option leaves the defaults: the demo as
// it always ran.
bool ParseDemoOptions(const std::vector<std::string>& arguments, DemoOptions* options, std::string* error);

// "usage: NAME [options]" and the options and keys.
std::string DemoUsage(const std::string& programName);

}  // namespace show
