// Antialiased text through FreeType, drawn as coverage into a grey image.
#pragma once

#include <memory>
#include <string>

#include "content_image.h"

namespace content {

class Font {
 public:
  // Opens a font file; an empty pointer with *error set when FreeType cannot load it.
  static std::unique_ptr<Font> Open(const std::string& path, std::string* error);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Advance width in pixels of text at the given pixel size, with extra spacing (pixels)
  // after every glyph but the last.
  float Measure(const std::string& text, int pixelSize, float spacing) const;

  // Draws text with its baseline at row baseline and its pen starting at column x; coverage
  // is combined with what the grey image holds by taking the maximum.
  void Draw(Image& coverage, const std::string& text, float x, float baseline, int pixelSize,
            float spacing) const;

  // Draws text centred on column centreX.
  void DrawCentred(Image& coverage, const std::string& text, float centreX, float baseline,
                   int pixelSize, float spacing) const;

 private:
  Font() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// The directory of the DejaVu fonts, fixed at build time.
std::string FontDirectory();

}  // namespace content
