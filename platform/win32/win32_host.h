// Host-side controls of the Win32 layer that the original interface does not have: the tools
// and tests choose headless operation, read the messages that were shown, and press keys.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace win32 {

// Headless: windows are offscreen records with no SDL window behind them, the device renders
// through EGL, and message boxes only print. Chosen before the first window is created.
void SetHeadless(bool headless);
bool IsHeadless();

struct ShownMessage {
  std::string caption;  // "" for an empty caption, "(null)" when none was given
  std::string text;
};

// Every message box shown so far, oldest first.
const std::vector<ShownMessage>& ShownMessages();
void ClearShownMessages();

// Queues a key press that the next GetAsyncKeyState of that key reports.
void InjectKeyPress(int virtualKey);

// Puts a key press into the window system's event queue, as the keyboard would: the next
// pump turns it into a key message (and, for Escape, into GetAsyncKeyState's press). Works
// headless too.
void InjectKeyEvent(int virtualKey, bool altDown = false);

// Windows made by CreateWindowExA and not yet destroyed.
int LiveWindowCount();

// The cursor display count that ShowCursor keeps (0 = shown, the start value).
int CursorDisplayCount();

}  // namespace win32
