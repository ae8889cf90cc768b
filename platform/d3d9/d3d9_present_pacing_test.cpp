#include "d3d9_present_pacing.h"

#include <gtest/gtest.h>

namespace d3d9 {
namespace {

using std::chrono::milliseconds;

TEST(PresentPacerTest, ShowsFramesOneRefreshApartAndStartsAgainAfterALateOne) {
  PresentPacer pacer(50);  // 20 ms a refresh
  ASSERT_EQ(pacer.Period(), milliseconds(20));
  const PresentPacer::Clock::time_point t0{milliseconds(1000)};
  // The first frame at once; frames ready early wait for their refresh.
  EXPECT_EQ(pacer.Next(t0), t0);
  EXPECT_EQ(pacer.Next(t0 + milliseconds(3)), t0 + milliseconds(20));
  EXPECT_EQ(pacer.Next(t0 + milliseconds(25)), t0 + milliseconds(40));
  // Exactly on the beat.
  EXPECT_EQ(pacer.Next(t0 + milliseconds(60)), t0 + milliseconds(60));
  // Late: shown at once, and the next one refresh later, not sooner.
  EXPECT_EQ(pacer.Next(t0 + milliseconds(95)), t0 + milliseconds(95));
  EXPECT_EQ(pacer.Next(t0 + milliseconds(96)), t0 + milliseconds(115));
}

TEST(PresentPacerTest, AnUnknownRefreshRateIsSixtyHertz) {
  EXPECT_EQ(PresentPacer(0).Period(), PresentPacer(60).Period());
  EXPECT_EQ(PresentPacer(-5).Period(), PresentPacer(60).Period());
  EXPECT_EQ(PresentPacer(144).Period(),
            std::chrono::duration_cast<PresentPacer::Clock::duration>(std::chrono::duration<double>(1.0 / 144)));
}

}  // namespace
}  // namespace d3d9
