// The generated data directory: every file the scenes read, in the format they need; the
// generator's determinism; the music's length, format, headroom and its 430 Hz pulse.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "content_image.h"
#include "ebr_format.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"

namespace {

namespace fs = std::filesystem;
using content::Bytes;
using Mesh = gfx::EbrObject;

// The directory comes from a build definition. Except for the determinism test, which runs the
// generator itself, the tests read files that must already be there.
const fs::path kData = QUIL_DATA_DIR;

// A file that cannot be opened gives an empty result rather than an error, so the size checks in
// the callers also catch missing files.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian reads for BMP and mesh files, big-endian ones below for PNG and JPEG: the bytes 02
// 00 read as 2 here and as 512 with Be16. None of them checks bounds, so callers test the size
// first.
std::uint32_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
std::uint32_t Be16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>((b[at] << 8) | b[at + 1]); }
std::uint32_t Be32(const Bytes& b, std::size_t at) { return (Be16(b, at) << 16) | Be16(b, at + 2); }

// Width and height from the file's header; false when the header is not the expected format.
bool ImageSize(const fs::path& path, std::uint32_t* width, std::uint32_t* height) {
  const Bytes b = ReadAll(path);
  const std::string ext = path.extension().string();
  if (ext == ".png") {
    // The width and height end at byte 23, so 24 bytes are enough for both reads.
    if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return false;
    *width = Be32(b, 16);
    *height = Be32(b, 20);
    return true;
  }
  if (ext == ".bmp") {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    *width = U32(b, 18);
    *height = U32(b, 22);
    return true;
  }
  if (ext == ".jpg") {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    // Walks the segments after the two-byte start marker until it meets a frame header. A
    // segment's length counts its own two bytes but not the marker, so a first segment of length
    // 16 at offset 2 puts the next one at 20.
    std::size_t at = 2;
    while (at + 9 < b.size()) {
      if (b[at] != 0xFF) return false;
      const std::uint8_t marker = b[at + 1];
      // Baseline, extended and progressive frames all store the height before the width at the
      // same offsets.
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
        *height = Be16(b, at + 5);
        *width = Be16(b, at + 7);
        return true;
      }
      at += 2 + Be16(b, at + 2);
    }
  }
  return false;
}

// Object 0 of a mesh file, read by the demo's own reader; the file must hold that one object
// and nothing after it.
Mesh LoadMesh(const std::string& name) {
  const Bytes bytes = ReadAll(kData / name);
  Mesh mesh;
  std::string error;
  // EXPECT is used because the ASSERT macros cannot return from a function that yields a value.
  // After a failure the caller still gets a mesh, possibly empty.
  EXPECT_TRUE(gfx::DecodeEbrObject(bytes.data(), bytes.size(), 0, &mesh, &error)) << name << ": " << error;
  EXPECT_EQ(bytes.size() >= 4 ? U32(bytes, 0) : 0u, 1u) << name << ": object count";
  // The exact size proves that nothing follows the object: 16 fixed bytes, the name, 20 bytes per
  // vertex and 12 per face. A 4-letter name with 3 vertices and 1 face makes 16 + 4 + 60 + 12 =
  // 92.
  EXPECT_EQ(bytes.size(), 16 + mesh.name.size() + 20 * mesh.vertices.size() + 12 * mesh.faces.size()) << name;
  return mesh;
}

// Six times the enclosed volume, signed: positive when every face's e1 x e2 points outward.
double SignedVolume(const Mesh& mesh) {
  // Each face adds a . (b x c), six times the signed volume of the tetrahedron it forms with the
  // origin. Corners at 1 on the x, y and z axes, in that order, add 1; swapping two of them adds
  // -1. For a closed mesh the parts outside the body cancel.
  double sum = 0.0;
  for (const auto& f : mesh.faces) {
    const auto& a = mesh.vertices[static_cast<std::size_t>(f[0])];
    const auto& b = mesh.vertices[static_cast<std::size_t>(f[1])];
    const auto& c = mesh.vertices[static_cast<std::size_t>(f[2])];
    sum += static_cast<double>(a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x));
  }
  return sum;
}

// Subtracting 1 and masking clears the lowest set bit: 256 leaves 0, while 384 leaves 256. Zero
// would pass the mask and is excluded separately.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

TEST(ContentFiles, EveryImageHasItsFormatAndSize) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"planetview_b1.bmp", 128, 128}, {"planetview_b2.bmp", 128, 128}, {"fiskbump.bmp", 256, 256},
      {"envmap.jpg", 512, 512},        {"envmap2.jpg", 512, 512},       {"rrrymden.jpg", 1024, 512},
      {"planetview_skyer.jpg", 1024, 512}, {"planetview_skyer2.jpg", 1024, 512}, {"title.png", 1024, 512},
      {"title_blur.jpg", 1024, 512},   {"brastel.jpg", 256, 128},       {"greets.png", 1024, 512},
      {"endscreen.png", 1024, 512},    {"horizon2.jpg", 1024, 512},     {"horizon.jpg", 1024, 512},
      {"horizon-env.jpg", 512, 512},   {"fisk1.jpg", 512, 256},         {"fisk1dull.jpg", 512, 256},
      {"fisk_caustics.jpg", 256, 256}, {"speccy.jpg", 64, 64},          {"sand.jpg", 256, 256},
      {"lik.jpg", 512, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // ASSERT stops at the first unreadable image, since its sizes would mean nothing.
    ASSERT_TRUE(ImageSize(kData / c.name, &width, &height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Also guards the table above: changing a file and its entry to an odd size together would
    // still fail.
    EXPECT_TRUE(IsPowerOfTwo(width) && IsPowerOfTwo(height));
  }
}

TEST(ContentFiles, HeightMapsAreEightBitGreyBmps) {
  for (const char* name : {"planetview_b1.bmp", "planetview_b2.bmp", "fiskbump.bmp"}) {
    SCOPED_TRACE(name);
    const Bytes b = ReadAll(kData / name);
    // The palette of 256 four-byte entries follows 54 bytes of headers. This must hold before the
    // fixed offsets below are read.
    ASSERT_GE(b.size(), 54u + 1024u);
    EXPECT_EQ(U16(b, 28), 8u);   // bits per texel
    EXPECT_EQ(U32(b, 30), 0u);   // uncompressed
    const std::uint32_t width = U32(b, 18);
    const std::uint32_t height = U32(b, 22);
    EXPECT_EQ(U32(b, 10), 54u + 1024u);
    // One byte per texel with no row padding, because BMP rows are padded to multiples of 4 and
    // these widths already are. A 256 x 256 map takes 1078 + 65536 = 66614 bytes.
    EXPECT_EQ(b.size(), 54u + 1024u + width * height);
    for (std::uint32_t i = 0; i < 256; ++i) {
      // With entry i holding grey level i, a stored index is the height itself and can be compared
      // directly below.
      const std::size_t at = 54 + 4 * i;
      ASSERT_TRUE(b[at] == i && b[at + 1] == i && b[at + 2] == i) << "palette entry " << i;
    }
    // Neighbour differences stay well inside the bump map's clamp of 127.
    int steepest = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const int c = b[1078 + y * width + x];
        // The modulo wraps to the opposite edge, so the seams of the repeating map are held to the
        // same limit as its inside.
        steepest = std::max(steepest, std::abs(c - b[1078 + y * width + (x + 1) % width]));
        steepest = std::max(steepest, std::abs(c - b[1078 + ((y + 1) % height) * width + x]));
      }
    }
    // The lower bound rejects a flat map, which would otherwise pass the upper one.
    EXPECT_GT(steepest, 4);
    EXPECT_LT(steepest, 100);
  }
}

TEST(ContentFiles, ShaderSourcesArePresent) {
  for (const char* name : {"planetview_vsh.txt", "planetview_psh.txt", "planetview_himmel.txt", "waterplane_vsh.txt",
                           "waterplane_psh.txt", "fisk_vsh.txt", "fisk_psh.txt", "fiskevann_vsh.txt"}) {
    SCOPED_TRACE(name);
    const Bytes text = ReadAll(kData / name);
    ASSERT_FALSE(text.empty());
    const std::string source(text.begin(), text.end());
    // Assembly sources have neither a main function nor named matrix declarations, so only their
    // presence is checked here.
    if (source.find("ps.1.") != std::string::npos) {
      continue;
    }
    EXPECT_NE(source.find("main("), std::string::npos);
    // The demo sets "world" and "complete" before restoring initial values: they have none.
    EXPECT_NE(source.find("float4x4 world;"), std::string::npos);
    // The semicolon in the searched text matters: a declaration with an initial value would not
    // match and so fails.
    EXPECT_NE(source.find("float4x4 complete;"), std::string::npos);
  }
}

TEST(ContentFiles, PixelShadersAssembleWithoutDiagnostics) {
  for (const char* name : {"planetview_psh.txt", "waterplane_psh.txt", "fisk_psh.txt"}) {
    SCOPED_TRACE(name);
    const Bytes text = ReadAll(kData / name);
    const auto result = sm1::Assemble(std::string(text.begin(), text.end()));
    // EXPECT lets the loop go on, so one run reports the diagnostics of every failing shader.
    EXPECT_TRUE(result.shader.has_value()) << sm1::FormatDiagnostics(name, result.diagnostics);
  }
}

TEST(ContentFiles, VertexShadersCompileForVs11) {
  for (const char* name : {"planetview_vsh.txt", "planetview_himmel.txt", "waterplane_vsh.txt", "fisk_vsh.txt",
                           "fiskevann_vsh.txt"}) {
    SCOPED_TRACE(name);
    const Bytes text = ReadAll(kData / name);
    const auto result = d3dx9::hlsl::Compile(std::string(text.begin(), text.end()), {});
    ASSERT_TRUE(result.shader.has_value()) << sm1::FormatDiagnostics(name, result.diagnostics);
    bool complete = false;
    for (const auto& constant : result.constants) {
      // A world constant is checked only if the compiled shader lists it, whereas complete has to
      // be there, as the flag below demands.
      if (constant.name == "world" || constant.name == "complete") {
        EXPECT_TRUE(constant.defaults.empty()) << constant.name;
      }
      complete = complete || constant.name == "complete";
    }
    EXPECT_TRUE(complete);
  }
}

TEST(ContentMeshes, EveryMeshIsWellFormedAndWithinBudget) {
  struct Case {
    const char* name;
    std::size_t maxVertices;
    std::size_t maxFaces;
  };
  const Case cases[] = {{"planetview2.ebr", 1400, 2400}, {"waterplane.ebr", 7000, 13000}, {"skydome.ebr", 700, 1100},
                        {"fugl.ebr", 600, 700},         {"fisk.ebr", 1200, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = LoadMesh(c.name);
    ASSERT_FALSE(mesh.vertices.empty());
    ASSERT_FALSE(mesh.faces.empty());
    // The limits are ceilings, not exact counts, so the tessellation can change as long as it
    // stays within them.
    EXPECT_LE(mesh.vertices.size(), c.maxVertices);
    EXPECT_LE(mesh.faces.size(), c.maxFaces);
    for (const auto& v : mesh.vertices) {
      ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.u) &&
                  std::isfinite(v.v));
    }
    for (const auto& face : mesh.faces) {
      for (const std::int32_t index : face) {
        // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
        ASSERT_GE(index, 0);
        ASSERT_LT(static_cast<std::size_t>(index), mesh.vertices.size());
      }
    }
  }
}

TEST(ContentMeshes, PlanetIsCentredOnTheOriginAndFacesOutward) {
  const Mesh planet = LoadMesh("planetview2.ebr");
  float lo[3] = {1e9f, 1e9f, 1e9f};
  float hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const auto& v : planet.vertices) {
    // Every vertex must lie on a sphere of radius 50 around the origin, to within a thousandth.
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 50.0f, 1e-3f);
    const float p[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    // Opposite extents should cancel. The tolerance allows for a tessellation without a vertex at
    // both ends of an axis: -50 and 49.9 sum to -0.1 and pass.
    EXPECT_NEAR(lo[k] + hi[k], 0.0f, 0.2f) << "axis " << k;
  }
  EXPECT_GT(SignedVolume(planet), 0.0);
}

TEST(ContentMeshes, WaterPlaneIsNeverNegative) {
  const Mesh plane = LoadMesh("waterplane.ebr");
  for (const auto& v : plane.vertices) {
    ASSERT_GE(v.x, 0.0f);
    ASSERT_GE(v.y, 0.0f);
    ASSERT_LE(v.x, 500.0f);
    ASSERT_LE(v.y, 500.0f);
    // The height is compared exactly, so even a rounding error would fail.
    ASSERT_EQ(v.z, 0.0f);
  }
}

TEST(ContentMeshes, SkyDomeReachesBelowTheHorizonAndFacesInward) {
  const Mesh dome = LoadMesh("skydome.ebr");
  // Starting from 0 means that a dome with nothing below the horizon leaves 0 here and fails.
  float lowest = 0.0f;
  for (const auto& v : dome.vertices) {
    lowest = std::min(lowest, v.z);
  }
  // Closed at the nadir: squashed by the Sea scene and seen from above the water, or looked down
  // on from under water in the Fish scene, no opening may show below the horizon.
  EXPECT_NEAR(lowest, -1000.0f, 1e-3f);
  // Seen from inside: the faces' normals point towards the centre.
  double inward = 0.0;
  for (const auto& f : dome.faces) {
    const auto& a = dome.vertices[static_cast<std::size_t>(f[0])];
    const auto& b = dome.vertices[static_cast<std::size_t>(f[1])];
    const auto& c = dome.vertices[static_cast<std::size_t>(f[2])];
    // The cross product of two edges, with a length of twice the face's area.
    const float nx = (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y);
    const float ny = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
    const float nz = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // The dot product with a corner is negative when the normal points at the centre, so the sign
    // is flipped to count inward as positive. Larger faces weigh more, and the sum judges the
    // winding of the dome as a whole, not of each face.
    inward += static_cast<double>(-(nx * a.x + ny * a.y + nz * a.z));
  }
  EXPECT_GT(inward, 0.0);
}

TEST(ContentMeshes, EveryFishPoseHasTheBodysVerticesInOrder) {
  const Mesh body = LoadMesh("fisk.ebr");
  EXPECT_GT(SignedVolume(body), 0.0);
  for (const char* name : {"fisk_twist1.ebr", "fisk_leftfinn.ebr", "fisk_rightfinn.ebr", "fisk_ryggfinner.ebr",
                           "fisk_munn.ebr", "fisk_bellyfinn.ebr", "fisk_frontfinn.ebr"}) {
    SCOPED_TRACE(name);
    const Mesh pose = LoadMesh(name);
    // ASSERT, because the loop below indexes both meshes by the body's count.
    ASSERT_EQ(pose.vertices.size(), body.vertices.size());
    // Equal faces and texture coordinates mean that vertex i is the same point of the fish in
    // every pose, so only positions differ.
    EXPECT_EQ(pose.faces, body.faces);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < body.vertices.size(); ++i) {
      EXPECT_EQ(pose.vertices[i].u, body.vertices[i].u);
      EXPECT_EQ(pose.vertices[i].v, body.vertices[i].v);
      const float dx = pose.vertices[i].x - body.vertices[i].x;
      const float dy = pose.vertices[i].y - body.vertices[i].y;
      const float dz = pose.vertices[i].z - body.vertices[i].z;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      EXPECT_LT(d, 30.0f) << "vertex " << i;  // a pose, not a different shape
      // The threshold ignores rounding noise. More than ten vertices must really move, so a plain
      // copy of the body fails as a pose.
      moved += d > 0.01f ? 1 : 0;
    }
    EXPECT_GT(moved, 10u);
  }
}

TEST(ContentGenerator, TwoRunsWriteTheSameBytes) {
  // The process id keeps test runs at the same time out of each other's directories.
  const fs::path base = fs::temp_directory_path() / ("quil-content-test-" + std::to_string(getpid()));
  const fs::path first = base / "a";
  const fs::path second = base / "b";
  fs::create_directories(first);
  fs::create_directories(second);
  for (const fs::path& dir : {first, second}) {
    // The quotes keep paths with spaces in one piece when the shell splits the command.
    const std::string command = std::string("\"") + QUIL_CONTENT_EXE + "\" \"" + dir.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(first)) {
    SCOPED_TRACE(entry.path().filename().string());
    // A file missing from the second run reads as empty and so differs from any file with content.
    EXPECT_TRUE(ReadAll(entry.path()) == ReadAll(second / entry.path().filename()));
    ++compared;
  }
  // Without a minimum count, a generator that wrote nothing would pass the comparison.
  EXPECT_GE(compared, 35u);
  fs::remove_all(base);
}

class ContentMusic : public ::testing::Test {
 protected:
  // Runs once before the first music test and decodes the whole piece into the static members,
  // which the tests then only read.
  static void SetUpTestSuite() {
    const Bytes mp3 = ReadAll(kData / "music.mp3");
    fileSize = mp3.size();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    // Float output is what makes the cast of the byte buffer below valid. Gapless decoding trims
    // the encoder's padding, so the times used in the tests match the music.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
    ASSERT_EQ(mpg123_open_feed(handle), MPG123_OK);
    // The whole file is fed at once, so the reader asking for more input later simply means the
    // end.
    ASSERT_EQ(mpg123_feed(handle, mp3.data(), mp3.size()), MPG123_OK);
    std::vector<unsigned char> chunk(1 << 16);
    while (true) {
      std::size_t done = 0;
      const int result = mpg123_read(handle, chunk.data(), chunk.size(), &done);
      const auto* floats = reinterpret_cast<const float*>(chunk.data());
      // Samples are kept before the result is looked at, because a call can return data along with
      // a status other than OK.
      samples.insert(samples.end(), floats, floats + done / sizeof(float));
      // The decoder reports the format before the audio it applies to, so this is where rate and
      // channels are filled in and reading goes on.
      if (result == MPG123_NEW_FORMAT) {
        mpg123_getformat(handle, &rate, &channels, nullptr);
        continue;
      }
      // The end of the input and a decoding error both stop the loop; a piece cut short by an
      // error shows up in the length test.
      if (result != MPG123_OK) {
        break;
      }
    }
    mpg123_delete(handle);
  }

  // Mono magnitude of bin `bin` of a Hann-windowed 512-point transform starting at seconds,
  // scaled so a full-scale sine in the bin reads 0.5.
  static double Bin(double seconds, int bin) {
    // Bins are 44100 / 512, about 86.1 Hz, apart, so bin 5 sits at 430.7 Hz. The window lasts 11.6
    // ms, and the caller must make sure that 512 frames follow the start.
    const auto start = static_cast<std::size_t>(seconds * 44100.0);
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t k = 2 * (start + i);
      const double s = 0.5 * static_cast<double>(samples[k] + samples[k + 1]);
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 512.0);
      const double phase = 2.0 * M_PI * bin * static_cast<double>(i) / 512.0;
      re += s * w * std::cos(phase);
      im -= s * w * std::sin(phase);
    }
    // The window sums to 256 and a full-scale sine matches half of that, 128, so 2 x 128 / 512
    // gives the 0.5 promised above.
    return 2.0 * std::sqrt(re * re + im * im) / 512.0;
  }

  // Static, because the test framework builds a new fixture object for each test while the decoded
  // music has to outlive them all.
  static inline std::vector<float> samples;
  static inline long rate = 0;
  static inline int channels = 0;
  static inline std::size_t fileSize = 0;
};

TEST_F(ContentMusic, IsAStereo44100HzPieceOfTheShowsLength) {
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  // Samples are interleaved, so the count is halved before dividing by the rate; 134 s is
  // 11,818,800 floats.
  const double seconds = static_cast<double>(samples.size()) / 2.0 / 44100.0;
  EXPECT_GE(seconds, 134.0);
  EXPECT_LE(seconds, 140.0);
  EXPECT_LT(fileSize, 4u * 1024u * 1024u);
}

TEST_F(ContentMusic, PeakStaysAtOrBelowMinusOneDecibel) {
  float peak = 0.0f;
  for (const float s : samples) {
    peak = std::max(peak, std::fabs(s));
  }
  // One decibel below full scale is a peak of about 0.891. Silence gives minus infinity and would
  // pass, which the next check rules out.
  EXPECT_LE(20.0 * std::log10(static_cast<double>(peak)), -1.0);
  EXPECT_GT(peak, 0.5f);  // and it is not timid
}

TEST_F(ContentMusic, The430HzBandRisesOnTheOutroBeats) {
  // Bin does not check bounds, so the piece must reach past the last window, which starts at 129.9
  // s.
  ASSERT_GT(samples.size(), static_cast<std::size_t>(133.0 * 44100.0 * 2.0));
  double onBeat = 0.0;
  double between = 0.0;
  int beats = 0;
  // Steps through 25 beats, 0.6 s apart, from 115.2 to 129.6 s.
  for (double t = 115.2; t < 130.0; t += 0.6, ++beats) {
    // Starting 10 ms after the beat leaves out the sound before it; the comparison window starts
    // 0.3 s after the beat, halfway to the next.
    onBeat += Bin(t + 0.01, 5);
    between += Bin(t + 0.3, 5);
  }
  onBeat /= beats;
  between /= beats;
  // The ratio shows a pulse whatever the loudness, and the fixed floor below makes sure that it is
  // also strong enough.
  EXPECT_GT(onBeat, 2.0 * between);
  EXPECT_GT(onBeat, 0.02);  // enough to light the greetings
}

TEST_F(ContentMusic, SnaresHitOnThePlanetCameraCuts) {
  for (const double t : {19.8, 21.0, 22.2, 23.4, 24.0, 24.2, 24.4, 24.6, 25.8, 27.0, 37.8}) {
    SCOPED_TRACE(t);
    double before = 0.0;
    double after = 0.0;
    for (int bin = 25; bin < 60; ++bin) {  // about 2 to 5 kHz: the snare's rattle
      // This window ends about 38 ms before the hit, so it holds none of it. Where hits are 0.2 s
      // apart, as at 24.0 and 24.2, it may still hold the tail of the previous one, and the new
      // hit has to rise above that by half.
      before += Bin(t - 0.05, bin);
      after += Bin(t + 0.0, bin);
    }
    EXPECT_GT(after, 1.5 * before);
  }
}

}  // namespace
