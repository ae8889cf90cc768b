// The demo's entry point: the command line, the data directory, set-up, the frame loop on
// the music clock, and shutdown. Compiled once per executable with QUIL_SOFTWARE_VP.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "d3d9_host.h"
#include "data_directory.h"
#include "music.h"
#include "player.h"
#include "player_options.h"
#include "schedule.h"
#include "show.h"
#include "windows.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR commandLine,
                   int /*showCommand*/) {
  const std::string program = QUIL_SOFTWARE_VP != 0 ? "quil-sw" : "quil";
  show::DemoOptions options;
  std::string error;
  if (!show::ParseDemoOptions(show::SplitCommandLine(commandLine != nullptr ? commandLine : ""), &options,
                              &error)) {
    std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), error.c_str(), show::DemoUsage(program).c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(show::DemoUsage(program).c_str(), stdout);
    return 0;
  }

  // Pictures saved with F12 go where the program was started, not into the data directory.
  std::error_code ec;
  const std::string startDirectory = std::filesystem::current_path(ec).string();
  const show::DataDirectory data = show::FindDataDirectory(options.dataDir);
  if (data.status != show::DataDirectoryStatus::Found) {
    MessageBoxA(nullptr, data.message.c_str(), "Quil", MB_OK);
    return 1;
  }
  SetCurrentDirectoryA(data.path.c_str());

  shell::Display display;
  if (options.window) {
    display.CreateWindowed(instance, 800, 600, "Quil");
  } else {
    display.Create(instance, 800, 600, 0, 0, true, "Quil Test");
  }
  {
    show::Show show(display);

    shell::Music::Init(display.window, !options.mute);
    shell::Music::Load("music.mp3");

    show::PlayerOptions playerOptions;
    playerOptions.loop = options.loop;
    playerOptions.screenshotDir = startDirectory;
    playerOptions.timeFrames = options.stats;
    show::Player player(show, show::MusicTransport(), playerOptions);
    // Someone studying the show will seek: every seek is quick once this is done (a second or
    // two, before the music starts). The demo as always starts at once.
    if (options.window || options.start > 0.0) {
      player.PrepareSeeking();
    }
    shell::Music::Play(0.0);
    if (options.start > 0.0) {
      player.SeekTo(options.start);
    }
    const show::LoopResult result = player.Run();
    if (options.stats) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
      std::printf("%s: %s; %s\n%s: processor time %.1f s since start (all threads)\n", program.c_str(),
                  d3d9::BackendDescription(shell::device).c_str(), show::FrameStatistics(result).c_str(),
                  program.c_str(), processor);
    }

    shell::Music::Free();
  }
  display.Destroy();
  return 0;
}
