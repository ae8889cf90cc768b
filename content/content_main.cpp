// quil-content OUTDIR [--only NAME]... [--preview DIR]: writes the data directory into OUTDIR
// (with --only, just the named files); with --preview, also writes a contact sheet of the
// content into DIR.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "content_generate.h"
#include "content_preview.h"

int main(int argc, char** argv) {
  std::string out;
  std::string preview;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc) {
      preview = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-' || !out.empty()) {
      std::fprintf(stderr, "usage: quil-content OUTDIR [--only NAME]... [--preview DIR]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    } else {
      out = argv[i];
    }
  }
  if (out.empty() && preview.empty()) {
    std::fprintf(stderr, "usage: quil-content OUTDIR [--only NAME]... [--preview DIR]\n");
    return 2;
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
