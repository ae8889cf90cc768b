#include "content_generate.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "content_images.h"
#include "content_meshes.h"
#include "content_music.h"
#include "content_parallel.h"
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
  std::vector<GeneratedFile> files = DataFiles();
  // The music takes longest: it starts first so that the rest fills the other workers.
  std::stable_partition(files.begin(), files.end(),
                        [](const GeneratedFile& file) { return file.name == "music.mp3"; });
  // Every file is generated on its own by a pure function, so the order in which the workers
  // take them does not change a byte. On a failure the remaining files are skipped and the
  // first failure in list order is reported.
  std::vector<std::string> errors(files.size());
  std::atomic<bool> failed{false};
  ParallelFor(files.size(), [&](std::size_t i) {
    if (failed) {
      return;
    }
    const Bytes bytes = Generate(files[i], &errors[i]);
    if (bytes.empty() || !WriteFile(directory + "/" + files[i].name, bytes, &errors[i])) {
      failed = true;
    }
  });
  for (const std::string& message : errors) {
    if (!message.empty()) {
      *error = message;
      return false;
    }
  }
  return true;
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
