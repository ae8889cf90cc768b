// quil-framebench's command line and the stretches it selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framebench_options.h"

namespace {

// Puts a program name in front of the arguments, as in a real argv. The array has 16 slots, so a
// case may pass at most 15 arguments.
bool Parse(const std::vector<const char*>& args, framebench::Options* options, std::string* error) {
  const char* argv[16] = {"quil-framebench"};
  int argc = 1;
  for (const char* arg : args) {
    argv[argc++] = arg;
  }
  return framebench::ParseOptions(argc, argv, options, error);
}

// With no options nothing is clipped, so all six schedule rows come back unchanged and the times
// can be compared exactly.
TEST(FramebenchOptions, DefaultsTimeEveryScenesStretchInBothModesOnBothBackends) {
  framebench::Options options;
  std::string error;
  ASSERT_TRUE(Parse({}, &options, &error)) << error;
  EXPECT_TRUE(options.hardware);
  EXPECT_TRUE(options.software);
  EXPECT_TRUE(options.gl);
  EXPECT_TRUE(options.cpu);
  EXPECT_EQ(options.every, 1);
  const std::vector<framebench::Stretch> stretches = framebench::SelectStretches(options);
  ASSERT_EQ(stretches.size(), 6u);
  EXPECT_EQ(stretches.front().scene, shell::SceneId::Planet);
  EXPECT_EQ(stretches.front().to, 38.4);
  EXPECT_EQ(stretches.back().scene, shell::SceneId::Planet);
  EXPECT_EQ(stretches.back().from, 115.2);
  EXPECT_EQ(stretches.back().to, shell::kShowEnd);
}

TEST(FramebenchOptions, SceneModeAndStretchSelection) {
  // The stretches are listed in show order because they are compared index by index.
  struct Case {
    const char* label;
    std::vector<const char*> args;
    bool hardware, software;
    std::vector<framebench::Stretch> stretches;
  };
  using shell::SceneId;
  const Case cases[] = {
      {"planet", {"--scene", "planet"}, true, true, {{SceneId::Planet, 0.0, 38.4}, {SceneId::Planet, 115.2, 133.9}}},
      {"sea, software only", {"--scene", "sea", "--sw"}, false, true,
       {{SceneId::Sea, 38.4, 57.6}, {SceneId::Sea, 86.4, 96.0}}},
      {"fish, hardware only", {"--hw", "--scene", "fish"}, true, false,
       {{SceneId::Fish, 57.6, 86.4}, {SceneId::Fish, 96.0, 115.2}}},
      {"a window across two scenes", {"--from", "30", "--to", "40", "--both"}, true, true,
       {{SceneId::Planet, 30.0, 38.4}, {SceneId::Sea, 38.4, 40.0}}},
      {"a window cut to the scene", {"--scene", "planet", "--from", "120"}, true, true,
       {{SceneId::Planet, 120.0, 133.9}}},
      {"a window without the scene", {"--scene", "fish", "--to", "20"}, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Options for each case, so that nothing set by one command line carries over to the
    // next.
    framebench::Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &options, &error)) << error;
    EXPECT_EQ(options.hardware, c.hardware);
    EXPECT_EQ(options.software, c.software);
    const std::vector<framebench::Stretch> stretches = framebench::SelectStretches(options);
    // An ASSERT, because the loop below indexes both vectors by the same i; a mismatch ends the
    // whole test, including the cases after it.
    ASSERT_EQ(stretches.size(), c.stretches.size());
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      EXPECT_EQ(stretches[i].scene, c.stretches[i].scene);
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so the 133.9 typed in the table
      // need not match shell::kShowEnd bit for bit.
      EXPECT_DOUBLE_EQ(stretches[i].from, c.stretches[i].from);
      EXPECT_DOUBLE_EQ(stretches[i].to, c.stretches[i].to);
    }
  }
}

TEST(FramebenchOptions, BackendChoice) {
  // The expected flags stand in the order gl, cpu, so "--backend cpu" reads false, true.
  struct Case {
    std::vector<const char*> args;
    bool gl, cpu;
  };
  const Case cases[] = {
      {{"--backend", "cpu"}, false, true},
      {{"--backend", "gl"}, true, false},
      {{"--backend", "both"}, true, true},
      {{"--backend=gl", "--sw"}, true, false},
      {{"--backend", "cpu", "--backend", "both"}, true, true},  // the last one given counts
  };
  for (const Case& c : cases) {
    // Labels a failure with the last argument only, so the "--backend=gl" case shows up as "--sw".
    SCOPED_TRACE(c.args.back());
    framebench::Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &options, &error)) << error;
    EXPECT_EQ(options.gl, c.gl);
    EXPECT_EQ(options.cpu, c.cpu);
  }
}

// Messages are compared whole, so a change of wording in ParseOptions must be made here too. The
// "needs a value" and "unknown argument" texts come from base::ParseLongOptions, not from the
// callback.
TEST(FramebenchOptions, BadCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // "--from -1" shows that a value starting with a dash is still taken as the value and then fails
  // the range check. "CPU" fails because backend names are case-sensitive.
  const Case cases[] = {
      {{"--scene", "moon"}, "--scene needs planet, sea or fish, not 'moon'"},
      {{"--scene"}, "--scene needs a value"},
      {{"--every", "0"}, "--every needs a whole number from 1, not '0'"},
      {{"--every", "2.5"}, "--every needs a whole number from 1, not '2.5'"},
      {{"--from", "-1"}, "--from needs a music time from 0 to 133.9 seconds, not '-1'"},
      {{"--to", "200"}, "--to needs a music time from 0 to 133.9 seconds, not '200'"},
      {{"--from", "20", "--to", "10"}, "--to must lie after --from"},
      {{"--hw", "--sw"}, "choose one of --hw, --sw and --both"},
      {{"--fast"}, "unknown argument '--fast'"},
      {{"--backend", "null"}, "--backend needs cpu, gl or both, not 'null'"},
      {{"--backend", "CPU"}, "--backend needs cpu, gl or both, not 'CPU'"},
      {{"--backend"}, "--backend needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    framebench::Options options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &options, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
