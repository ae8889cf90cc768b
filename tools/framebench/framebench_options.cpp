/*
 * Turns the command line into an Options record and then into the stretches of show time to be
 * measured. ParseOptions matches arguments against a static option table and writes each accepted
 * value straight into the caller's Options, then checks the start and end times against each
 * other. SelectStretches reads that filled record and cuts the fixed schedule down to the chosen
 * scene and times, so it belongs after a successful parse. A negative start or end time counts as
 * not given, and SceneId::None as no scene filter.
 */
#include "framebench_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "command_line.h"

namespace framebench {

// Plain text with no tie to the option table or the range checks below, so a change to an option,
// a limit or a default has to be repeated here by hand.
const char* const kUsage =
    "usage: quil-framebench [options]\n"
    "Times stretches of the show headless at 800x600 on a 60 frames-per-second clock. Every\n"
    "frame from 0 is run; frames before and between the stretches (and those that --every\n"
    "leaves out) are run with drawing skipped, so state carried from frame to frame is as in\n"
    "the demo. For each vertex processing mode it runs the same frames on each backend chosen,\n"
    "taking turns of 32 drawn frames (so that a busy spell of the machine falls on both alike),\n"
    "and prints their figures side by side: the median, 99th-percentile and worst time of a\n"
    "drawn frame (the frame and a read-back of the back buffer, which waits for the drawing\n"
    "to finish; the run's first frame aside for the worst), the read-back alone, the ratio of\n"
    "the OpenGL median to the CPU backend's, the time of a frame with no draws (clear,\n"
    "present, read-back), the CPU part of a frame (the same frames run again with drawing\n"
    "skipped), and the time of each draw of one frame. The CPU backend's figures stand beside\n"
    "their goals.\n"
    "\n"
    "  --scene NAME  planet, sea or fish: that scene's stretches only (default: all scenes)\n"
    "  --from S      start the stretches at music time S seconds\n"
    "  --to S        end the stretches at music time S seconds\n"
    "  --hw          hardware vertex processing only\n"
    "  --sw          software vertex processing only\n"
    "  --both        both modes (the default)\n"
    "  --backend B   cpu (the device's rasterizer), gl (OpenGL) or both (the default); the\n"
    "                choice is this option's alone, QUIL_BACKEND is not read\n"
    "  --every N     draw every Nth frame of the stretches only, for quick runs (default: 1)\n"
    "  --profile S   the music time of the frame whose draws are timed one by one\n"
    "                (default: the middle of the first stretch)\n"
    "  --repeat N    runs of the frame for each draw timed (default: 15)\n"
    "  --data DIR    the data directory to load (default: data below the current directory,\n"
    "                then beside the program, then the installed one)\n"
    "  --music FILE  the music for the spectrum (default: music.mp3 in the data directory)\n"
    "  --help        show this text\n";

namespace {

// Accepts text only if strtod consumes all of it: "12.5" passes, while "", "12x", "inf" and "nan"
// fail. *value is written even on failure, so callers test the result first.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

// The rows of the schedule, in show order.
constexpr Stretch kSchedule[] = {
    {shell::SceneId::Planet, 0.0, 38.4},  {shell::SceneId::Sea, 38.4, 57.6},
    {shell::SceneId::Fish, 57.6, 86.4},   {shell::SceneId::Sea, 86.4, 96.0},
    {shell::SceneId::Fish, 96.0, 115.2},  {shell::SceneId::Planet, 115.2, shell::kShowEnd},
};

}  // namespace

const char* SceneName(shell::SceneId scene) {
  switch (scene) {
    case shell::SceneId::Planet:
      return "planet";
    case shell::SceneId::Sea:
      return "sea";
    case shell::SceneId::Fish:
      return "fish";
    case shell::SceneId::None:
      return "none";
  }
  // Reached only by a value that matches no enumerator; with no default case above, compilers can
  // warn when a new scene lacks a name.
  return "none";
}

namespace {

enum OptionId {
  kHelp, kHardware, kSoftware, kBoth, kScene, kFrom, kTo, kProfile, kEvery, kRepeat, kData, kMusic, kBackend
};

// The second field is true for exactly those options whose case in ParseOptions reads its text
// argument.
constexpr base::LongOption kOptions[] = {
    {"help", false, kHelp, 'h'}, {"hw", false, kHardware},   {"sw", false, kSoftware},
    {"both", false, kBoth},      {"scene", true, kScene},    {"from", true, kFrom},
    {"to", true, kTo},           {"profile", true, kProfile}, {"every", true, kEvery},
    {"repeat", true, kRepeat},   {"data", true, kData},      {"music", true, kMusic},
    {"backend", true, kBackend},
};

}  // namespace

// Options are stored as they are met, so after a failure *options may already hold the values that
// came before the bad one.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  bool modeChosen = false;
  auto take = [&](int id, const std::string& arg, const char* text, std::string* message) {
    switch (id) {
      case kHelp:
        options->help = true;
        return true;
      case kHardware:
      case kSoftware:
      case kBoth:
        // One flag serves all three options, so even --hw given twice is refused. Other options
        // may be repeated, and the later value replaces the earlier.
        if (modeChosen) {
          *message = "choose one of --hw, --sw and --both";
          return false;
        }
        modeChosen = true;
        // Each mode is on unless the opposite one was asked for: --hw gives true and false, --both
        // gives true and true.
        options->hardware = id != kSoftware;
        options->software = id != kHardware;
        return true;
      case kBackend: {
        const std::string name = text;
        if (name != "cpu" && name != "gl" && name != "both") {
          *message = "--backend needs cpu, gl or both, not '" + name + "'";
          return false;
        }
        options->cpu = name != "gl";
        options->gl = name != "cpu";
        return true;
      }
      case kScene: {
        const std::string name = text;
        if (name == "planet") {
          options->scene = shell::SceneId::Planet;
        } else if (name == "sea") {
          options->scene = shell::SceneId::Sea;
        } else if (name == "fish") {
          options->scene = shell::SceneId::Fish;
        } else {
          *message = "--scene needs planet, sea or fish, not '" + name + "'";
          return false;
        }
        return true;
      }
      case kFrom:
      case kTo:
      case kProfile: {
        double number = 0.0;
        // The upper bound is shell::kShowEnd, while the message spells out 133.9, so the two must
        // be changed together. Refusing negatives keeps them free to mean "not given".
        if (!ParseNumber(text, &number) || number < 0.0 || number > shell::kShowEnd) {
          *message = arg + " needs a music time from 0 to 133.9 seconds, not '" + text + "'";
          return false;
        }
        (id == kFrom ? options->from : id == kTo ? options->to : options->profileTime) = number;
        return true;
      }
      case kEvery:
      case kRepeat: {
        double number = 0.0;
        // "1e3" passes as 1000 and "2.5" fails on the floor test. With the range checked first,
        // the cast to int below is exact.
        if (!ParseNumber(text, &number) || number < 1.0 || number > 100000.0 || number != std::floor(number)) {
          *message = arg + " needs a whole number from 1, not '" + text + "'";
          return false;
        }
        (id == kEvery ? options->every : options->repeat) = static_cast<int>(number);
        return true;
      }
      // Serves --data and --music. An id added to OptionId without its own case would also land
      // here and overwrite musicPath.
      default:
        if (*text == '\0') {
          *message = arg + " needs a non-empty value";
          return false;
        }
        (id == kData ? options->dataDir : options->musicPath) = text;
        return true;
    }
  };
  if (!base::ParseLongOptions(argc, argv, kOptions, take, error)) {
    return false;
  }
  // Checked after the whole line is parsed because --from and --to may come in either order. Equal
  // times are refused too, since they would leave nothing to draw.
  if (options->from >= 0.0 && options->to >= 0.0 && options->to <= options->from) {
    *error = "--to must lie after --from";
    return false;
  }
  return true;
}

std::vector<Stretch> SelectStretches(const Options& options) {
  std::vector<Stretch> stretches;
  // Taken by value, so the trimming below leaves the constant schedule untouched.
  for (Stretch stretch : kSchedule) {
    if (options.scene != shell::SceneId::None && stretch.scene != options.scene) {
      continue;
    }
    if (options.from >= 0.0) {
      stretch.from = std::max(stretch.from, options.from);
    }
    if (options.to >= 0.0) {
      stretch.to = std::min(stretch.to, options.to);
    }
    // A stretch wholly outside the window ends up reversed, such as Planet 50 to 38.4 under --from
    // 50, and is dropped. If all are dropped the result is empty and no error is raised, as with
    // --scene planet --from 40 --to 50, so the caller must handle an empty list.
    if (stretch.to > stretch.from) {
      stretches.push_back(stretch);
    }
  }
  return stretches;
}

}  // namespace framebench
