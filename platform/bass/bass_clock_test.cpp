// The music clock on given times: it follows the time source, never goes backwards, stops at
// the end, and follows the device's reports when there is a device.
#include <gtest/gtest.h>

#include "bass_internal.h"

namespace {

using bass::StreamClock;

TEST(StreamClock, StandsStillUntilPlayedThenFollowsTheTime) {
  StreamClock clock(10 * 44100);
  EXPECT_EQ(clock.Position(5.0), 0u);
  EXPECT_EQ(clock.Position(7.0), 0u);
  clock.Play(10.0);
  EXPECT_EQ(clock.Position(10.0), 0u);
  EXPECT_EQ(clock.Position(10.5), 22050u);
  EXPECT_EQ(clock.Position(12.0), 88200u);
  clock.Play(12.5);  // already playing: no restart
  EXPECT_EQ(clock.Position(13.0), 132300u);
}

TEST(StreamClock, StopsAtTheEnd) {
  StreamClock clock(44100);
  clock.Play(0.0);
  EXPECT_EQ(clock.Position(0.999), 44055u);
  EXPECT_EQ(clock.Position(1.0), 44100u);
  EXPECT_EQ(clock.Position(60.0), 44100u);
}

TEST(StreamClock, NeverGoesBackwardsExceptBySeeking) {
  StreamClock clock(10 * 44100);
  clock.Play(0.0);
  EXPECT_EQ(clock.Position(2.0), 88200u);
  EXPECT_EQ(clock.Position(1.0), 88200u);  // the time source stepped back
  clock.Sync(1000.0, 2000, 2.0);           // a device report behind what was reported
  EXPECT_EQ(clock.Position(2.0), 88200u);
  clock.Seek(441, 2.0);
  EXPECT_EQ(clock.Position(2.0), 441u);
  EXPECT_EQ(clock.Position(2.015625), 441u + 689u);  // 1/64 s later
}

TEST(StreamClock, SeekClampsToTheLengthAndWorksWhileStopped) {
  StreamClock clock(1000);
  clock.Seek(5000, 0.0);
  EXPECT_EQ(clock.Position(0.0), 1000u);
  clock.Seek(300, 1.0);
  EXPECT_EQ(clock.Position(9.0), 300u);  // not playing: stays
}

TEST(StreamClock, FollowsTheDeviceAndWaitsForWhatIsNotWrittenYet) {
  StreamClock clock(10 * 44100);
  clock.Play(0.0);
  // Started with a latency of 2048 frames and nothing written: it waits at 0.
  clock.Sync(-2048.0, 0, 0.0);
  EXPECT_EQ(clock.Position(0.01), 0u);
  // The device took 1024 frames at t=1/32 s: frame -1024 is heard then.
  clock.Sync(1024.0 - 2048.0, 1024, 0.03125);
  EXPECT_EQ(clock.Position(0.03125), 0u);
  EXPECT_EQ(clock.Position(0.0625), 354u);  // 1378.125 frames later
  // The device is late: the clock does not run past what it was given.
  EXPECT_EQ(clock.Position(1.0), 1024u);
}

TEST(StreamClock, EndlessClockRunsOn) {
  StreamClock clock(StreamClock::kEndless);
  clock.Play(0.0);
  EXPECT_EQ(clock.Position(200.0), 200u * 44100u);
  clock.Seek(1u << 20, 200.0);
  EXPECT_EQ(clock.Position(200.0), 1u << 20);
}

}  // namespace
