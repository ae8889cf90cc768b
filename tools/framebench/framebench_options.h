// Command line of quil-framebench and the stretches of the show it times.
#pragma once

#include <string>
#include <vector>

#include "schedule.h"

namespace framebench {

// A stretch of music time, [from, to) in seconds, in which one scene draws.
struct Stretch {
  shell::SceneId scene = shell::SceneId::None;
  double from = 0.0;
  double to = 0.0;
};

struct Options {
  shell::SceneId scene = shell::SceneId::None;  // None: every scene
  double from = -1.0;                            // < 0: from the start of each stretch
  double to = -1.0;                              // < 0: to the end of each stretch
  bool hardware = true;                          // time hardware vertex processing
  bool software = true;                          // time software vertex processing
  bool gl = true;                                // time the OpenGL backend
  bool cpu = true;                               // time the CPU backend
  int every = 1;                                 // draw every Nth frame of the stretches
  int repeat = 15;                                // runs of each prefix when timing the draws
  double profileTime = -1.0;                     // < 0: the middle of the first stretch
  std::string dataDir;    // empty: looked for (show/data_directory.h)
  std::string musicPath;  // empty: music.mp3 in the data directory
  bool help = false;
};

// Parses argv; false with *error set on a bad command line.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

extern const char* const kUsage;

// The schedule's stretches of the chosen scene (or of all, in show order), each cut to
// [from, to) when those are given; stretches left empty are dropped.
std::vector<Stretch> SelectStretches(const Options& options);

// "planet", "sea", "fish", "none".
const char* SceneName(shell::SceneId scene);

}  // namespace framebench
