// Command lines of the programs, read with getopt_long: options in order, each value checked
// by the caller, and the same words for the same faults in every program.
#pragma once

#include <functional>
#include <span>
#include <string>

namespace tools {

struct LongOption {
  const char* name;       // without the dashes: "time" is --time (and --time=VALUE)
  bool hasValue;          // the next argument (or what follows '=') is its value
  int id;                 // given back to the handler
  char shortName = '\0';  // '\0': none; otherwise -x as well
};

// Called for each option given, in order, with "--name" (or "-x") as the user wrote it and
// the value (null without one). Returns false with *error set to refuse it.
using OptionHandler = std::function<bool(int id, const std::string& name, const char* value, std::string* error)>;

// False with *error set at the first fault: "--name needs a value", "unknown argument 'ARG'"
// (an unknown option, or any argument that is not an option), or the handler's refusal.
// Options end at the first argument that is not one.
bool ParseLongOptions(int argc, const char* const* argv, std::span<const LongOption> options,
                      const OptionHandler& handle, std::string* error);

}  // namespace tools
