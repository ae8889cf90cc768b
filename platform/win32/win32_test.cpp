// The Win32 layer's headless behaviour: message boxes, keys, cursor, windows.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "win32_host.h"
#include "windows.h"

namespace {

// Drives the headless layer through its Win32 calls and checks return values, queued messages and
// recorded boxes, with the host-side functions supplying key input. Windows, classes, keys and
// messages live in state shared by the whole process, so tests that count or order things empty
// the relevant store first. The interrupt test leaves Escape held down for the rest of its
// process.
TEST(Win32, MessageBoxesAreRecordedWithTheirCaptions) {
  win32::SetHeadless(true);
  // The log grows until it is cleared, so the exact count of 2 below needs an empty start.
  win32::ClearShownMessages();
  EXPECT_EQ(MessageBoxA(nullptr, "CreateWindowEx() failed", "", MB_OK), IDOK);
  MessageBoxA(nullptr, "failed to create stuff", nullptr, MB_OK);
  ASSERT_EQ(win32::ShownMessages().size(), 2u);
  EXPECT_EQ(win32::ShownMessages()[0].caption, "");
  EXPECT_EQ(win32::ShownMessages()[0].text, "CreateWindowEx() failed");
  EXPECT_EQ(win32::ShownMessages()[1].caption, "Error");  // no caption: Windows says "Error"
}

TEST(Win32, EscapePressIsReportedOnce) {
  win32::SetHeadless(true);
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
  win32::InjectKeyPress(VK_ESCAPE);
  EXPECT_NE(GetAsyncKeyState(VK_ESCAPE), 0);
  // The query before this one consumed the single injected press, and no closed window or
  // interrupt holds the key down.
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
}

TEST(Win32, KeyEventsBecomeKeyMessagesInOrder) {
  win32::SetHeadless(true);
  MSG message{};
  // Key messages still queued from earlier would come out ahead of the injected ones and shift
  // every comparison below.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
  }
  struct Case {
    int key;
    bool alt;
  };
  const Case keys[] = {{VK_SPACE, false}, {VK_LEFT, false},  {VK_RIGHT, false},     {VK_PRIOR, false},
                       {VK_NEXT, false},  {VK_HOME, false},  {VK_OEM_PERIOD, false}, {VK_F11, false},
                       {VK_F12, false},   {VK_RETURN, true}, {'A', false}};
  // All 11 keys are queued before the first one is read, so the loop after this checks first-in,
  // first-out order as well as translation.
  for (const Case& key : keys) {
    win32::InjectKeyEvent(key.key, key.alt);
  }
  for (const Case& key : keys) {
    SCOPED_TRACE(key.key);
    // PM_NOREMOVE must leave the message at the front, or the PM_REMOVE call after it would return
    // the next key.
    ASSERT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE), TRUE);
    ASSERT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), TRUE);
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(key.key));
    EXPECT_EQ(message.message, key.alt ? WM_SYSKEYDOWN : WM_KEYDOWN);
    EXPECT_EQ((message.lParam & KF_ALTDOWN_BIT) != 0, key.alt);
  }
  EXPECT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), FALSE);
  // Escape also reaches GetAsyncKeyState, as a press.
  GetAsyncKeyState(VK_ESCAPE);
  win32::InjectKeyEvent(VK_ESCAPE);
  // This query pumps the event, which sets bit 0 and also queues a key message. Reading the key
  // state does not take that message, so the peek below still finds it.
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE) & 1, 1);
  ASSERT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), TRUE);
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(VK_ESCAPE));
}

TEST(Win32, WindowStyleChangesAreRecorded) {
  win32::SetHeadless(true);
  WNDCLASSA windowClass{};
  windowClass.lpszClassName = "win32-style-test";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "win32-style-test", "x", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The return value is the style before the call. WS_POPUP occupies the top bit, so as a LONG the
  // value is negative, hence the casts on both sides.
  EXPECT_EQ(SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE)),
            static_cast<LONG>(WS_POPUP | WS_VISIBLE));
  EXPECT_EQ(SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP)),
            static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  // Index 0 is not GWL_STYLE, so the call returns 0 and leaves the style alone.
  EXPECT_EQ(SetWindowLongA(window, 0, 0), 0);
  EXPECT_EQ(SetWindowLongA(nullptr, GWL_STYLE, 0), 0);
  EXPECT_EQ(DestroyWindow(window), TRUE);
}

TEST(Win32, TheProgramKnowsItsOwnFile) {
  char path[4096];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("quil_win32_test"), std::string::npos);
  char tiny[4];
  // A size of 4 leaves room for 3 characters and the terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 3u);  // cut to fit
  EXPECT_EQ(tiny[3], '\0');
}

TEST(Win32, WindowsNeedARegisteredClass) {
  win32::SetHeadless(true);
  EXPECT_EQ(CreateWindowExA(0, "no such class", "x", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpszClassName = "win32-test";
  EXPECT_NE(RegisterClassA(&windowClass), 0);
  EXPECT_EQ(RegisterClassA(&windowClass), 0);  // already registered
  HWND window = CreateWindowExA(0, "win32-test", "x", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(DestroyWindow(window), TRUE);
}

}  // namespace

namespace {

// Ctrl-C ends the show as Escape does, and keeps counting as Escape held down.
// (Each test runs in a process of its own, so the interrupt reaches no other test.)
TEST(Win32, InterruptCountsAsEscape) {
  win32::SetHeadless(true);
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);  // installs the handler
  std::raise(SIGINT);
  // std::raise returns only after the handler has run, so the flag is already set when this query
  // pumps. The second query shows that reading does not clear bit 15.
  EXPECT_NE(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
}

}  // namespace
