// quil-content OUTDIR [--preview DIR]: writes the data directory into OUTDIR; with --preview,
// also writes a contact sheet of the content into DIR.
#include <cstdio>
#include <cstring>
#include <string>

#include "content_generate.h"
#include "content_preview.h"

int main(int argc, char** argv) {
  std::string out;
  std::string preview;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc) {
      preview = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-' || !out.empty()) {
      std::fprintf(stderr, "usage: quil-content OUTDIR [--preview DIR]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    } else {
      out = argv[i];
    }
  }
  if (out.empty() && preview.empty()) {
    std::fprintf(stderr, "usage: quil-content OUTDIR [--preview DIR]\n");
    return 2;
  }
  std::string error;
  if (!out.empty() && !content::GenerateAll(out, &error)) {
    std::fprintf(stderr, "quil-content: %s\n", error.c_str());
    return 1;
  }
  if (!preview.empty() && !content::WritePreview(preview, &error)) {
    std::fprintf(stderr, "quil-content: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
