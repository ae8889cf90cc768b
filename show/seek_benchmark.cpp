// quil-seek-benchmark: how long a seek takes anywhere in the show (goal: 0.3 s), and how the
// resident memory grows over looped shows (goal: under 1 MB after the first). Headless.
//
//   quil-seek-benchmark [--data DIR] [--sw] [--loops N] [--draw] [--step S] [--trim] [--no-seek]
//                       [--no-loop]
//                       [--finish]
// (--trim: the allocator returns its free memory before each reading; --finish: each frame's
// drawing is finished before the next frame begins.)
//
// Seeks, twice: with the replay's checkpoints made first (timed), as quil does with --window
// or --start, then without, so that the first seek makes them; each time the show is sought
// to a time every 2.5 s, in a shuffled order, each seek timed up to the finished picture of
// the frame reached. Loops: the player's frame loop runs N shows in a row on a clock that advances one
// 60th of a second (or S) a frame, drawing skipped unless --draw, and the resident memory is
// read at the end of each show.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bass_host.h"
#include "d3d9_host.h"
#include "data_directory.h"
#include "music.h"
#include "player.h"
#include "replay.h"
#include "schedule.h"
#include "show.h"
#include "win32_host.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident memory in MB, from /proc/self/statm.
double ResidentMb() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) {
    return 0.0;
  }
  long size = 0;
  long resident = 0;
  if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) {
    resident = 0;
  }
  std::fclose(file);
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void BenchSeeks(show::Show& loaded, bool prepare) {
  show::Player player(loaded, show::Transport{[] { return 0.0f; }, [](float*) {}, [] {}, [] {}, [](double) {}},
                      show::PlayerOptions{});
  d3d9::BackBufferImage image;
  double start = Seconds();
  if (prepare) {
    // As quil does with --window or --start: every checkpoint first.
    player.PrepareSeeking();
    std::printf("checkpoints of the whole show made in %.3f s\n", Seconds() - start);
  } else {
    // The first seek makes the checkpoints on its way.
    player.SeekTo(shell::kShowEnd - 1.0);
    d3d9::ReadBackBuffer(shell::device, &image);
    std::printf("first seek, to %.1f s, making the checkpoints: %.3f s\n", shell::kShowEnd - 1.0, Seconds() - start);
  }

  std::vector<double> targets;
  for (double t = 0.0; t < shell::kShowEnd; t += 2.5) {
    targets.push_back(t);
  }
  std::shuffle(targets.begin(), targets.end(), std::mt19937(15));
  std::vector<double> times;
  double worstAt = 0.0;
  for (double target : targets) {
    start = Seconds();
    player.SeekTo(target);
    d3d9::ReadBackBuffer(shell::device, &image);  // waits for the picture
    const double took = Seconds() - start;
    if (times.empty() || took > *std::max_element(times.begin(), times.end())) {
      worstAt = target;
    }
    times.push_back(took);
  }
  std::sort(times.begin(), times.end());
  std::printf("%zu seeks, every 2.5 s in a shuffled order: median %.3f s, max %.3f s (at %.1f s); goal 0.3 s or less\n",
              times.size(), times[times.size() / 2], times.back(), worstAt);
}

void BenchLoops(show::Show& loaded, int loops, bool draw, double step, bool trim, bool finish) {
  float now = 0.0f;
  long long frame = 0;
  std::vector<double> resident;
  int shows = 0;
  show::Transport transport;
  transport.time = [&] {
    if (finish) {
      d3d9::FinishDrawing(shell::device);  // the previous frame is done before the next begins
    }
    now = static_cast<float>(static_cast<double>(frame++) * step);
    return now;
  };
  transport.spectrum = [](float* spectrum) { std::fill(spectrum, spectrum + 512, 0.0f); };
  transport.pause = [] {};
  transport.resume = [] {};
  transport.setTime = [&](double seconds) {
    // Called once at each wrap: the start of the next show.
    if (seconds == 0.0) {
      if (trim) {
        malloc_trim(0);  // what the allocator holds free goes back to the system
      }
      resident.push_back(ResidentMb());
      std::printf("  show %d done: resident %.1f MB\n", ++shows, resident.back());
      std::fflush(stdout);
      frame = 0;
      if (shows == loops) {
        win32::InjectKeyPress(VK_ESCAPE);
      }
    }
  };
  show::PlayerOptions options;
  options.loop = true;
  show::Player player(loaded, transport, options);
  d3d9::SetDrawSkipping(shell::device, !draw);
  const double before = ResidentMb();
  std::printf("looped shows, a frame every %.4f s, drawing %s; resident before the first: %.1f MB\n", step,
              draw ? "on" : "skipped", before);
  const double start = Seconds();
  player.Run();
  d3d9::SetDrawSkipping(shell::device, false);
  std::printf("  %d shows in %.1f s\n", shows, Seconds() - start);
  if (resident.size() >= 2) {
    std::printf("growth after the first show: %.2f MB over %zu more shows (goal: under 1 MB)\n",
                resident.back() - resident.front(), resident.size() - 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir;
  bool software = false;
  bool draw = false;
  bool seeks = true;
  bool loopShows = true;
  int loops = 3;
  double step = 1.0 / 60.0;
  bool trim = false;
  bool finish = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (arg == "--loops" && i + 1 < argc) {
      loops = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--step" && i + 1 < argc) {
      step = std::max(1e-3, std::atof(argv[++i]));
    } else if (arg == "--finish") {
      finish = true;
    } else if (arg == "--trim") {
      trim = true;
    } else if (arg == "--sw") {
      software = true;
    } else if (arg == "--draw") {
      draw = true;
    } else if (arg == "--no-seek") {
      seeks = false;
    } else if (arg == "--no-loop") {
      loopShows = false;
    } else {
      std::fprintf(stderr, "usage: quil-seek-benchmark [--data DIR] [--sw] [--loops N] [--draw] [--step S] [--trim] [--finish] [--no-seek] [--no-loop]\n");
      return 2;
    }
  }
  const show::DataDirectory data = show::FindDataDirectory(dataDir);
  if (data.status != show::DataDirectoryStatus::Found) {
    std::fprintf(stderr, "quil-seek-benchmark: %s\n", data.message.c_str());
    return 1;
  }
  win32::SetHeadless(true);
  shell::deviceBehaviorFlags = software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING;
  SetCurrentDirectoryA(data.path.c_str());
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
  std::printf("quil-seek-benchmark: %s, %s vertex processing\n", d3d9::BackendDescription(shell::device).c_str(),
              software ? "software" : "hardware");
  const double loadStart = Seconds();
  {
    show::Show loaded(display);
    std::printf("scenes loaded in %.2f s; resident %.1f MB\n", Seconds() - loadStart, ResidentMb());
    if (seeks) {
      BenchSeeks(loaded, true);
      BenchSeeks(loaded, false);
    }
    if (loopShows) {
      BenchLoops(loaded, loops, draw, step, trim, finish);
    }
  }
  display.Destroy();
  return 0;
}
