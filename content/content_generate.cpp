#include "content_generate.h"

#include <exception>
#include <thread>

#include "content_images.h"
#include "content_meshes.h"
#include "content_music.h"
#include "ebr_format.h"

namespace content {
namespace {

// Runs a generator; a failure (a font that does not load, say) becomes an empty result and
// a message.
Bytes Generate(const GeneratedFile& file, std::string* error) {
  try {
    Bytes bytes = file.generate();
    if (bytes.empty()) {
      *error = "cannot generate " + file.name;
    }
    return bytes;
  } catch (const std::exception& e) {
    *error = "cannot generate " + file.name + ": " + e.what();
    return {};
  }
}

Bytes EncodeMesh(const MeshData& mesh) { return gfx::EncodeEbr({ToEbrObject(mesh)}); }

Bytes FishFile(std::size_t target) {
  const FishModel fish = MakeFish();
  if (target == 0) {
    return EncodeMesh(fish.body);
  }
  return EncodeMesh(fish.targets[target - 1].second);
}

}  // namespace

std::vector<GeneratedFile> DataFiles() {
  std::vector<GeneratedFile> files = {
      {"planetview2.ebr", [] { return EncodeMesh(MakePlanet()); }},
      {"waterplane.ebr", [] { return EncodeMesh(MakeWaterPlane()); }},
      {"skydome.ebr", [] { return EncodeMesh(MakeSkyDome()); }},
      {"fugl.ebr", [] { return EncodeMesh(MakeBird()); }},
      {"fisk.ebr", [] { return FishFile(0); }},
  };
  const FishModel fish = MakeFish();
  for (std::size_t i = 0; i < fish.targets.size(); ++i) {
    files.push_back({fish.targets[i].first, [i] { return FishFile(i + 1); }});
  }
  for (const ImageAsset& asset : ImageAssets()) {
    files.push_back({asset.name, [asset] { return EncodeAsset(asset, asset.make()); }});
  }
  files.push_back({"music.mp3", [] { return EncodeMp3(RenderMusic()); }});
  return files;
}

bool GenerateAll(const std::string& directory, std::string* error) {
  const std::vector<GeneratedFile> files = DataFiles();
  // The music takes as long as everything else together: it runs on its own thread.
  std::string musicError;
  bool musicOk = true;
  std::thread music;
  for (const GeneratedFile& file : files) {
    if (file.name == "music.mp3") {
      music = std::thread([&file, &directory, &musicError, &musicOk] {
        const Bytes bytes = Generate(file, &musicError);
        musicOk = !bytes.empty() && WriteFile(directory + "/" + file.name, bytes, &musicError);
      });
    }
  }
  bool ok = true;
  for (const GeneratedFile& file : files) {
    if (file.name == "music.mp3") {
      continue;
    }
    const Bytes bytes = Generate(file, error);
    if (bytes.empty()) {
      ok = false;
      break;
    }
    if (!WriteFile(directory + "/" + file.name, bytes, error)) {
      ok = false;
      break;
    }
  }
  if (music.joinable()) {
    music.join();
  }
  if (ok && !musicOk) {
    *error = musicError;
    ok = false;
  }
  return ok;
}

bool GenerateSome(const std::string& directory, const std::vector<std::string>& names,
                  std::string* error) {
  const std::vector<GeneratedFile> files = DataFiles();
  for (const std::string& name : names) {
    bool found = false;
    for (const GeneratedFile& file : files) {
      if (file.name == name) {
        found = true;
        const Bytes bytes = Generate(file, error);
        if (bytes.empty() || !WriteFile(directory + "/" + file.name, bytes, error)) {
          return false;
        }
      }
    }
    if (!found) {
      *error = "no generated file is called " + name;
      return false;
    }
  }
  return true;
}

}  // namespace content
