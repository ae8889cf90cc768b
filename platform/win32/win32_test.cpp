// The Win32 layer's headless behaviour: message boxes, keys, cursor, windows.
#include <gtest/gtest.h>

#include <csignal>

#include "win32_host.h"
#include "windows.h"

namespace {

TEST(Win32, MessageBoxesAreRecordedWithTheirCaptions) {
  win32::SetHeadless(true);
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
  EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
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
  EXPECT_NE(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
}

}  // namespace
