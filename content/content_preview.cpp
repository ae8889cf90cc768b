/*
 * Draws the generated content as three PNG sheets for viewing: thumbnails of the images, the
 * meshes from several angles, and a spectrogram of the music. WritePreview creates the directory,
 * opens the label font and writes the sheets in that order, stopping at the first failure, so
 * sheets already written stay on disk. The image and mesh sheets are assembled with Paste and
 * Label, while the spectrogram sets its pixels directly. Failures that end the run are reported
 * through the error string, which must not be null.
 */
#include "content_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>

#include "content_images.h"
#include "content_mesh_picture.h"
#include "content_meshes.h"
#include "content_music.h"
#include "content_text.h"

namespace content {
namespace {

// Clips at the right and bottom edges only, so left and top must not be negative. A one-channel
// tile is repeated into all three channels of the sheet.
void Paste(Image& sheet, const Image& tile, int left, int top) {
  for (int y = 0; y < tile.height && top + y < sheet.height; ++y) {
    for (int x = 0; x < tile.width && left + x < sheet.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        sheet.At(left + x, top + y, c) = tile.At(x, y, tile.channels == 1 ? 0 : c);
      }
    }
  }
}

// Averages a square of taps x taps source pixels for each output pixel. Shrinking 1024 pixels to
// 280 gives a step of 3.657 and 3 taps, so x = 1 reads columns 3 to 5. An image narrower than
// width gets one tap, which repeats its pixels.
Image Thumbnail(const Image& image, int width) {
  const int height = std::max(1, image.height * width / image.width);
  Image out(width, height, 3);
  const float step = static_cast<float>(image.width) / static_cast<float>(width);
  const int taps = std::max(1, static_cast<int>(step));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j) {
          for (int i = 0; i < taps; ++i) {
            const int sx = std::min(image.width - 1, static_cast<int>(static_cast<float>(x) * step) + i);
            const int sy = std::min(image.height - 1, static_cast<int>(static_cast<float>(y) * step) + j);
            sum += image.At(sx, sy, image.channels == 1 ? 0 : c);
          }
        }
        out.At(x, y, c) = sum / static_cast<float>(taps * taps);
      }
    }
  }
  return out;
}

void Label(Image& sheet, const Font* font, const std::string& text, int x, int baseline) {
  if (font == nullptr) {
    return;
  }
  // The text is drawn into a separate coverage mask, then blended as light grey. Only the rows
  // from 16 above the baseline to 5 below it are blended, so anything drawn outside that band is
  // lost.
  Image coverage(sheet.width, sheet.height, 1);
  font->Draw(coverage, text, static_cast<float>(x), static_cast<float>(baseline), 14, 0.0f);
  for (int y = std::max(0, baseline - 16); y < std::min(sheet.height, baseline + 6); ++y) {
    for (int px = x; px < sheet.width; ++px) {
      const float a = coverage.At(px, y);
      for (int c = 0; c < 3; ++c) {
        sheet.At(px, y, c) = sheet.At(px, y, c) * (1.0f - a) + a * 0.9f;
      }
    }
  }
}


// One row of the mesh sheet: a mesh, its up axis and whether it wears the fish's skin.
struct MeshRow {
  std::string label;
  MeshData mesh;
  bool yUp = false;
  bool skinned = false;
  int views = 0;  // which set of column views: kObject, kFlat or kBowl
};

// Yaw and pitch of the sheet's columns for each kind of mesh.
constexpr int kObject = 0;  // end on, both sides, from above in front, from below behind, from above
constexpr int kFlat = 1;    // a flat grid: from above at several heights, once from below
constexpr int kBowl = 2;    // the sky dome: from beneath its rim, into the bowl
constexpr int kColumns = 6;
// Indexed by MeshRow::views, then by column. Angles are in radians: 1.5708 is a quarter turn.
constexpr MeshView kViews[3][kColumns] = {
    {{0.0f, 0.15f}, {1.5708f, 0.0f}, {-1.5708f, 0.0f}, {0.7f, 0.5f}, {2.6f, -0.6f}, {0.0f, 1.5f}},
    {{0.3f, 0.25f}, {0.8f, 0.5f}, {2.2f, 0.8f}, {-0.8f, 1.1f}, {0.0f, 1.5708f}, {0.8f, -0.5f}},
    {{0.0f, -0.3f}, {1.2f, -0.5f}, {2.4f, -0.7f}, {0.5f, -0.95f}, {-1.0f, -1.2f}, {0.0f, -1.5708f}}};

// The fish with target t added at weight: base + weight x (target - base).
MeshData Posed(const FishModel& fish, std::size_t t, float weight) {
  // Starting from a copy of the body keeps its faces and texture coordinates; only positions move.
  // The weight may leave 0 to 1: from 10 towards 12, a weight of -2 gives 6.
  MeshData posed = fish.body;
  const MeshData& target = fish.targets[t].second;
  for (std::size_t v = 0; v < posed.vertices.size(); ++v) {
    posed.vertices[v].x += weight * (target.vertices[v].x - fish.body.vertices[v].x);
    posed.vertices[v].y += weight * (target.vertices[v].y - fish.body.vertices[v].y);
    posed.vertices[v].z += weight * (target.vertices[v].z - fish.body.vertices[v].z);
  }
  return posed;
}

std::string WeightText(float weight) {
  char text[16];
  std::snprintf(text, sizeof text, "%+.1f", static_cast<double>(weight));
  return text;
}

bool WriteMeshSheet(const std::string& path, const Font* font, std::string* error) {
  constexpr int kSize = 240;
  constexpr int kLabel = 24;
  const std::unique_ptr<MeshPictureRenderer> renderer = MeshPictureRenderer::Create(kSize, 3, error);
  if (renderer == nullptr) {
    return false;
  }
  std::vector<MeshRow> rows;
  rows.push_back({"planetview2.ebr", MakePlanet(), true, false, kObject});
  rows.push_back({"waterplane.ebr", MakeWaterPlane(), false, false, kFlat});
  rows.push_back({"skydome.ebr (from below)", MakeSkyDome(), false, false, kBowl});
  rows.push_back({"fugl.ebr", MakeBird(), false, false, kObject});
  const FishModel fish = MakeFish();
  rows.push_back({"fisk.ebr", fish.body, false, true, kObject});
  // The ends of the weight ranges the fish scene drives each target through.
  struct Range {
    float low;
    float high;
  };
  // Matched to fish.targets by index, so the two orders must agree; the loop below ends with the
  // shorter list.
  const Range ranges[] = {{-2.0f, 2.0f}, {0.0f, 0.8f}, {0.1f, 0.7f}, {0.0f, 0.6f},
                          {0.0f, 1.0f},  {-0.5f, 0.5f}, {-0.8f, 0.8f}};
  for (std::size_t t = 0; t < fish.targets.size() && t < std::size(ranges); ++t) {
    const std::string& name = fish.targets[t].first;
    rows.push_back({name + " x " + WeightText(ranges[t].high), Posed(fish, t, ranges[t].high), false, true, kObject});
    // A low end of 0 would only repeat the unposed fish, so just the negative ones get a second
    // row: -2 to 2 gives two rows, 0 to 0.8 gives one.
    if (ranges[t].low < 0.0f) {
      rows.push_back({name + " x " + WeightText(ranges[t].low), Posed(fish, t, ranges[t].low), false, true, kObject});
    }
  }
  const Image skin = MakeFishSkin(false);
  // The height depends on the number of rows, so the list has to be complete before the sheet is
  // made.
  Image sheet(kColumns * kSize, static_cast<int>(rows.size()) * (kSize + kLabel), 3);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int top = static_cast<int>(r) * (kSize + kLabel);
    for (int a = 0; a < kColumns; ++a) {
      const MeshView view = kViews[rows[r].views][a];
      Image picture;
      if (!renderer->Render(rows[r].mesh, view, rows[r].yUp, rows[r].skinned ? &skin : nullptr, &picture, error)) {
        *error = rows[r].label + ": " + *error;
        return false;
      }
      Paste(sheet, picture, a * kSize, top + kLabel);
    }
    Label(sheet, font, rows[r].label, 8, top + 18);
  }
  return WriteFile(path, EncodePng(sheet), error);
}

}  // namespace

bool WritePreview(const std::string& directory, std::string* error) {
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is not an error.
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  if (created) {
    *error = "cannot create " + directory + ": " + created.message();
    return false;
  }
  // Kept apart from error because a missing font does not stop the preview: Label draws nothing
  // for a null font.
  std::string fontError;
  const std::unique_ptr<Font> font = Font::Open(FontDirectory() + "/DejaVuSans.ttf", &fontError);

  // Sheet 1: every image.
  {
    const std::vector<ImageAsset> assets = ImageAssets();
    constexpr int kColumns = 5;
    constexpr int kCell = 300;
    constexpr int kThumb = 280;
    // Rounds up, so 11 images take 3 rows.
    const int rows = (static_cast<int>(assets.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kCell, rows * (kCell / 2 + 60), 3);
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const int col = static_cast<int>(i) % kColumns;
      const int row = static_cast<int>(i) / kColumns;
      const Image image = assets[i].make();
      const int left = col * kCell + 10;
      const int top = row * (kCell / 2 + 60) + 24;
      // A 2:1 image becomes 280 x 140 and a square one 140 x 140; both fit the 210-pixel row below
      // its 24-pixel label strip.
      const int width = image.width >= image.height * 2 ? kThumb : kThumb / 2;
      Paste(sheet, Thumbnail(image, width), left, top);
      Label(sheet, font.get(), assets[i].name + " " + std::to_string(image.width) + "x" +
                                   std::to_string(image.height), left, top - 6);
    }
    if (!WriteFile(directory + "/images.png", EncodePng(sheet), error)) {
      return false;
    }
  }

  // Sheet 2: every mesh from a few angles through the device; the fish in every pose at the
  // ends of its weight range.
  if (!WriteMeshSheet(directory + "/meshes.png", font.get(), error)) {
    return false;
  }

  // Sheet 3: spectrogram of the music (1024-point frames, log magnitude, low to high).
  {
    const std::vector<float> music = RenderMusic();
    const std::size_t frames = music.size() / 2;
    constexpr int kWidth = 1360;
    constexpr int kBins = 256;
    Image sheet(kWidth, kBins, 3);
    for (int x = 0; x < kWidth; ++x) {
      // Multiplies before dividing, since x / kWidth alone would be 0 in every column.
      const std::size_t start = frames * static_cast<std::size_t>(x) / kWidth;
      for (int bin = 0; bin < kBins; ++bin) {
        // Bins on a logarithmic frequency axis from 30 Hz to 16 kHz.
        const float freq = 30.0f * std::pow(16000.0f / 30.0f, static_cast<float>(bin) / kBins);
        float re = 0.0f;
        float im = 0.0f;
        constexpr int kN = 1024;
        for (int i = 0; i < kN && start + static_cast<std::size_t>(i) < frames; ++i) {
          const std::size_t k = (start + static_cast<std::size_t>(i)) * 2;
          const float s = 0.5f * (music[k] + music[k + 1]);
          // A Hann window, 0 at the start of the frame and 1 in its middle, keeps the cut edges
          // from smearing energy over other frequencies.
          const float w = 0.5f - 0.5f * std::cos(6.2831853f * static_cast<float>(i) / kN);
          const float phase = 6.2831853f * freq * static_cast<float>(i) / kMusicRate;
          re += s * w * std::cos(phase);
          im -= s * w * std::sin(phase);
        }
        // A full-scale sine sums to about kN / 4 under this window, so it reads about 0 dB. The
        // added 1e-6 keeps silence at -120 dB instead of taking the logarithm of 0.
        const float db = 20.0f * std::log10(std::sqrt(re * re + im * im) / (kN / 4) + 1e-6f);
        const float level = std::clamp((db + 80.0f) / 80.0f, 0.0f, 1.0f);
        // Low frequencies go to the bottom row. As level rises, blue appears first, green from
        // about 0.19 and red from 0.3; full level gives (1, 0.8, 0.5).
        sheet.At(x, kBins - 1 - bin, 0) = std::clamp(level * 2.0f - 0.6f, 0.0f, 1.0f);
        sheet.At(x, kBins - 1 - bin, 1) = std::clamp(level * 1.6f - 0.3f, 0.0f, 1.0f) * 0.8f;
        sheet.At(x, kBins - 1 - bin, 2) = std::clamp(level * 1.5f, 0.0f, 1.0f) * (1.0f - level * 0.5f);
      }
    }
    if (!WriteFile(directory + "/music.png", EncodePng(sheet), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace content
