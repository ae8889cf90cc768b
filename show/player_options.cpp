/*
 * Turns the demo's command line, one string, into a filled DemoOptions. SplitCommandLine cuts the
 * string into arguments, and ParseDemoOptions passes such a list to base::ParseLongOptions, whose
 * callback checks values and stores them. QuoteArgument is the inverse of the splitting, so the
 * two have to change together. No state is kept between calls.
 */
#include "player_options.h"

#include <cmath>
#include <cstdlib>

#include "command_line.h"
#include "schedule.h"

namespace show {
namespace {

enum OptionId { kWindow, kStart, kLoop, kMute, kStats, kData, kHelp };

// The entries marked true, start and data, take a value. The id is what the switch in
// ParseDemoOptions receives, and help also answers to -h.
constexpr base::LongOption kOptions[] = {
    {"window", false, kWindow}, {"start", true, kStart}, {"loop", false, kLoop},   {"mute", false, kMute},
    {"stats", false, kStats},   {"data", true, kData},   {"help", false, kHelp, 'h'},
};

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  std::string current;
  // Tells an empty argument from none: a pair of quotes sets it while current stays empty, so ""
  // is still pushed, whereas a run of blanks pushes nothing.
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (c == '\\') {
      // The run is counted whole because its meaning depends on what follows: three before a quote
      // give one backslash and a literal quote, three before a letter stay three.
      std::size_t backslashes = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') {
        ++backslashes;
        ++i;
      }
      inArgument = true;
      if (i < commandLine.size() && commandLine[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        current.append(backslashes, '\\');
        --i;  // the character after the backslashes is read by the loop
      }
    } else if (c == '"') {
      inArgument = true;
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) {
        arguments.push_back(current);
        current.clear();
        inArgument = false;
      }
    } else {
      inArgument = true;
      current += c;
    }
  }
  if (inArgument) {
    arguments.push_back(current);
  }
  return arguments;
}

std::string QuoteArgument(const std::string& argument) {
  // Without blanks or quotes the text can stand bare, as its backslashes are then literal. An
  // empty argument needs the quotes or it would vanish in splitting.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  // Length of the backslash run already copied to the result, so the appends add to it: one
  // backslash before a quote gets two more, three in all.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      quoted.append(backslashes + 1, '\\');  // the backslashes before it doubled, and one more
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');  // doubled before the closing quote
  quoted += '"';
  return quoted;
}

bool ParseDemoOptions(const std::vector<std::string>& arguments, DemoOptions* options, std::string* error) {
  std::vector<const char*> argv = {"quil"};
  for (const std::string& argument : arguments) {
    // The pointers borrow from arguments, which stays alive through the parse.
    argv.push_back(argument.c_str());
  }
  auto take = [options](int id, const std::string& arg, const char* text, std::string* message) {
    switch (id) {
      case kWindow:
        options->window = true;
        return true;
      case kLoop:
        options->loop = true;
        return true;
      case kMute:
        options->mute = true;
        return true;
      case kStats:
        options->stats = true;
        return true;
      case kHelp:
        options->help = true;
        return true;
      case kStart: {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        // In turn: no number read (abc), text left after it (5s), nan or infinity, then the range
        // with both ends allowed. The finite test is needed because nan compares false with both
        // limits.
        if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 || seconds > shell::kShowEnd) {
          *message = arg + " needs a time in seconds from 0 to 133.9, not '" + text + "'";
          return false;
        }
        options->start = seconds;
        return true;
      }
      // Serves kData, and would also take a new OptionId that has no case of its own. Empty is
      // refused because an empty dataDir means that the directory is looked for.
      default:
        if (*text == '\0') {
          *message = arg + " needs a non-empty value";
          return false;
        }
        options->dataDir = text;
        return true;
    }
  };
  return base::ParseLongOptions(static_cast<int>(argv.size()), argv.data(), kOptions, take, error);
}

// The limits and defaults are written out here, so they must be kept in step with kOptions and
// kShowEnd by hand.
std::string DemoUsage(const std::string& programName) {
  return "usage: " + programName +
         " [options]\n"
         "Plays the demo full screen with its music. With no option it runs as it always has:\n"
         "to the end of the show, or until Escape.\n"
         "\n"
         "  --window      an 800x600 window instead of full screen (resizable, letterboxed)\n"
         "  --start T     start the show at T seconds (0 to 133.9)\n"
         "  --loop        start again at 0 after the end (133.9 s) instead of ending\n"
         "  --mute        no sound; the clock runs in real time\n"
         "  --stats       at the end, print the frames drawn per second, the times between\n"
         "                frames and the processor time used\n"
         "  --data DIR    the data directory (default: data below the current directory, then\n"
         "                beside the program, then the installed one)\n"
         "  --help        show this text\n"
         "\n"
         "Keys while playing:\n"
         "  Space               pause and resume, picture and music together\n"
         "  Left / Right        5 s back or forward\n"
         "  Page Up / Page Down to the previous or next section of the show\n"
         "  .                   while paused, one frame (1/60 s) forward\n"
         "  Home                back to the start\n"
         "  F11 or Alt+Enter    full screen or window\n"
         "  F12                 save the picture as a PNG file in the working directory\n"
         "  Escape              quit (so do closing the window and Ctrl-C)\n";
}

}  // namespace show
