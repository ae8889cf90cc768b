// The demo's entry point: set-up, the frame loop on the music clock, and shutdown.
#include "fish_scene.h"
#include "frame.h"
#include "music.h"
#include "planet_scene.h"
#include "sea_scene.h"
#include "windows.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
  SetCurrentDirectoryA("data");

  shell::Display display;
  display.Create(instance, 800, 600, 0, 0, true, "Quil Test");

  planet::PlanetScene planetScene;
  fish::FishScene fishScene;
  sea::SeaScene seaScene;

  shell::Music::Init(display.window);
  shell::Music::Load("music.mp3");
  shell::Music::Play(0.0);

  shell::Scenes scenes{planetScene, seaScene, fishScene};
  shell::RunFrameLoop(display, scenes, shell::Music::GetTime,
                      [] { shell::Music::UpdateSpectrum(shell::Spectrum); });

  shell::Music::Free();
  display.Destroy();
  return 0;
}
