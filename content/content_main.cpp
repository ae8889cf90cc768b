// quil-content OUTDIR [--only NAME]... [--preview DIR]: writes the data directory into OUTDIR
// (with --only, just the named files); with --preview, also writes a contact sheet of the
// content into DIR.
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "content_generate.h"
#include "content_preview.h"

namespace {

constexpr const char* kUsage = "usage: quil-content OUTDIR [--only NAME]... [--preview DIR]\n";

int Usage(int code) {
  std::fputs(kUsage, stderr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string preview;
  std::vector<std::string> only;
  enum : int { kHelp = 'h', kOnly = 1000, kPreview };
  const option options[] = {
      {"help", no_argument, nullptr, kHelp},
      {"only", required_argument, nullptr, kOnly},
      {"preview", required_argument, nullptr, kPreview},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // every fault gets the one usage line, not getopt's own words
  // Options up to the next operand ("+": no reordering of argv). Returns an exit code to end
  // with, or -1 to go on.
  const auto readOptions = [&]() -> int {
    for (int id; (id = getopt_long(argc, argv, "+", options, nullptr)) != -1;) {
      switch (id) {
        case kHelp:
          return Usage(0);
        case kOnly:
          only.emplace_back(optarg);
          break;
        case kPreview:
          preview = optarg;
          break;
        default:  // unknown option, or one without its value
          return Usage(2);
      }
    }
    return -1;
  };
  // One OUTDIR, anywhere among the options.
  if (const int code = readOptions(); code >= 0) {
    return code;
  }
  if (optind < argc) {
    out = argv[optind++];
    if (out == "-") {
      return Usage(2);
    }
    if (const int code = readOptions(); code >= 0) {
      return code;
    }
    if (optind < argc) {
      return Usage(2);
    }
  }
  if (out.empty() && preview.empty()) {
    return Usage(2);
  }
  std::string error;
  if (!out.empty()) {
    std::error_code made;
    std::filesystem::create_directories(out, made);  // a folder that exists already is fine
    if (made) {
      std::fprintf(stderr, "quil-content: cannot make %s: %s\n", out.c_str(), made.message().c_str());
      return 1;
    }
  }
  const bool generated = out.empty() ||
                         (only.empty() ? content::GenerateAll(out, &error) : content::GenerateSome(out, only, &error));
  if (!generated) {
    std::fprintf(stderr, "quil-content: %s\n", error.c_str());
    return 1;
  }
  if (!preview.empty() && !content::WritePreview(preview, &error)) {
    std::fprintf(stderr, "quil-content: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
