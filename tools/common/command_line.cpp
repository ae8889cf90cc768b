#include "command_line.h"

#include <getopt.h>

#include <vector>

namespace tools {
namespace {

// getopt_long's value for options[i]: above every character, so never one of its own codes.
constexpr int kFirstCode = 0x100;

}  // namespace

bool ParseLongOptions(int argc, const char* const* argv, std::span<const LongOption> options,
                      const OptionHandler& handle, std::string* error) {
  std::vector<option> longOptions;
  // '+': stop at the first argument that is not an option; ':': report a missing value apart.
  std::string shortOptions = "+:";
  for (std::size_t i = 0; i < options.size(); ++i) {
    const LongOption& o = options[i];
    longOptions.push_back({o.name, o.hasValue ? required_argument : no_argument, nullptr,
                           kFirstCode + static_cast<int>(i)});
    if (o.shortName != '\0') {
      shortOptions += o.shortName;
      if (o.hasValue) {
        shortOptions += ':';
      }
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // getopt_long may reorder the pointers it is given (not the strings): it gets a copy.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(const_cast<char*>(argv[i]));
  }
  args.push_back(nullptr);

  auto indexOf = [&](int code) -> int {
    if (code >= kFirstCode && code < kFirstCode + static_cast<int>(options.size())) {
      return code - kFirstCode;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i].shortName != '\0' && options[i].shortName == code) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  auto spelled = [&](int index, const char* written) {
    const std::string text = written != nullptr ? written : "";
    if (text.rfind("--", 0) == 0) {
      return "--" + std::string(options[static_cast<std::size_t>(index)].name);
    }
    return std::string("-") + options[static_cast<std::size_t>(index)].shortName;
  };

  optind = 0;  // a full restart of getopt's state, so the parser can run more than once
  opterr = 0;  // the messages are ours
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) {
      break;
    }
    if (code == '?') {
      *error = "unknown argument '" + std::string(args[static_cast<std::size_t>(previous)]) + "'";
      return false;
    }
    if (code == ':') {
      const int index = indexOf(optopt);
      const char* written = args[static_cast<std::size_t>(previous)];
      *error = (index >= 0 ? spelled(index, written) : std::string(written)) + " needs a value";
      return false;
    }
    const int index = indexOf(code);
    if (index < 0) {
      *error = "unknown argument '" + std::string(args[static_cast<std::size_t>(previous)]) + "'";
      return false;
    }
    const LongOption& o = options[static_cast<std::size_t>(index)];
    if (!handle(o.id, spelled(index, args[static_cast<std::size_t>(previous)]), o.hasValue ? optarg : nullptr,
                error)) {
      return false;
    }
  }
  if (optind < argc) {
    *error = "unknown argument '" + std::string(argv[optind]) + "'";
    return false;
  }
  return true;
}

}  // namespace tools
