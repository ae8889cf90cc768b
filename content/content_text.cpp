/*
 * Measures and draws a run of text, one glyph per byte, by moving a pen along the baseline with
 * kerning, advance and extra spacing. Measuring and drawing share one FreeType face, whose pixel
 * size and transform are mutable state even in const methods. Each call therefore sets the size
 * itself, and two threads must not use the same Font at once.
 */
#include "content_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace content {

// Both handles stay null until opened, which tells the destructor what there is to release.
struct Font::State {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

std::unique_ptr<Font> Font::Open(const std::string& path, std::string* error) {
  std::unique_ptr<Font> font(new Font);
  font->state_ = std::make_unique<State>();
  if (FT_Init_FreeType(&font->state_->library) != 0) {
    *error = "cannot start FreeType";
    return nullptr;
  }
  // Index 0 picks the first face in the file. On failure the early return destroys font, and its
  // destructor shuts down the library already started.
  if (FT_New_Face(font->state_->library, path.c_str(), 0, &font->state_->face) != 0) {
    *error = "cannot load font " + path;
    return nullptr;
  }
  return font;
}

Font::~Font() {
  if (state_ != nullptr) {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the reverse
    // order would release this one twice.
    if (state_->face != nullptr) {
      FT_Done_Face(state_->face);
    }
    if (state_->library != nullptr) {
      FT_Done_FreeType(state_->library);
    }
  }
}

float Font::Measure(const std::string& text, int pixelSize, float spacing) const {
  FT_Face face = state_->face;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  float width = 0.0f;
  // Glyph 0 means "not in the font", so zero here skips kerning both for the first character and
  // after an unmapped one.
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes above 127 from becoming negative and then huge character codes.
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(text[i]));
    if (previous != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
      // FreeType gives distances in 1/64 pixel: a kern of -96 moves the pen by -1.5 pixels.
      width += static_cast<float>(kern.x) / 64.0f;
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) == 0) {
      width += static_cast<float>(face->glyph->advance.x) / 64.0f;
    }
    if (i + 1 < text.size()) {
      width += spacing;
    }
    previous = glyph;
  }
  return width;
}

void Font::Draw(Image& coverage, const std::string& text, float x, float baseline, int pixelSize,
                float spacing) const {
  FT_Face face = state_->face;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  float pen = x;
  FT_UInt previous = 0;
  for (const char ch : text) {
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
    if (previous != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
      pen += static_cast<float>(kern.x) / 64.0f;
    }
    previous = glyph;
    // The fractional part of the pen goes into the outline, so spacing stays exact.
    const float whole = std::floor(pen);
    // Floor keeps the fraction non-negative left of the image too: pen 10.25 gives column 10 and
    // shift 16, pen -0.25 gives column -1 and shift 48. The transform acts during loading, so it
    // must be set before FT_Load_Glyph.
    FT_Vector shift{static_cast<FT_Pos>(std::lround((pen - whole) * 64.0f)), 0};
    FT_Set_Transform(face, nullptr, &shift);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
      continue;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int left = static_cast<int>(whole) + slot->bitmap_left;
    // bitmap_top counts upwards from the baseline while rows grow downwards: baseline 40 with
    // bitmap_top 12 starts at row 28.
    const int top = static_cast<int>(std::lround(baseline)) - slot->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int px = left + static_cast<int>(col);
        const int py = top + static_cast<int>(row);
        if (px < 0 || py < 0 || px >= coverage.width || py >= coverage.height) {
          continue;
        }
        const float value =
            static_cast<float>(bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + col]) / 255.0f;
        float& cell = coverage.At(px, py);
        // Taking the maximum keeps overlapping glyph edges from adding up beyond full coverage.
        cell = std::max(cell, value);
      }
    }
    pen += static_cast<float>(slot->advance.x) / 64.0f + spacing;
  }
  // The transform stays on the face, so it is reset to identity for later loads.
  FT_Set_Transform(face, nullptr, nullptr);
}

void Font::DrawCentred(Image& coverage, const std::string& text, float centreX, float baseline,
                       int pixelSize, float spacing) const {
  const float width = Measure(text, pixelSize, spacing);
  // A width of 30 centred on column 100 starts the pen at 85.
  Draw(coverage, text, centreX - width * 0.5f, baseline, pixelSize, spacing);
}

std::string FontDirectory() { return QUIL_FONT_DIR; }

}  // namespace content
