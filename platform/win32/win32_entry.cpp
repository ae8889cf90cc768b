// The process entry point: hands over to the demo's WinMain with the command line joined
// into one string, as Windows passes it.
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (!commandLine.empty()) {
      commandLine += ' ';
    }
    commandLine += argv[i];
  }
  return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOW);
}
