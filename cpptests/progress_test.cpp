// The progress bar against a clock the test moves: when it appears, how
// often it is redrawn, what it says of each phase, and that its line is
// always ended.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Screen {
  double now = 0;
  std::vector<std::string> writes;

  ProgressMeter meter(double showIfLongerThan = 2.0) {
    return ProgressMeter([this] { return now; },
                         [this](const std::string& text) { writes.push_back(text); },
                         showIfLongerThan);
  }
};

// 1000 blocks of one unit each, one every step seconds.
void ReadBlocks(Screen& screen, ProgressMeter& meter, double step,
                ReadPhase phase = ReadPhase::Reading, unsigned long long total = 1000) {
  for (unsigned long long done = 1; done <= 1000; ++done) {
    screen.now += step;
    meter.update(phase, static_cast<double>(done) / 1000, total);
  }
}

TEST(ProgressMeter, AppearsOnlyForAReadEstimatedLongerThanItsThreshold) {
  struct Case {
    double step;  // seconds per block; the read takes 1000 steps
    bool shown;
  };
  for (const Case& c :
       {Case{0.001, false}, Case{0.0019, false}, Case{0.0025, true}, Case{0.01, true}}) {
    Screen screen;
    {
      ProgressMeter meter = screen.meter();
      ReadBlocks(screen, meter, c.step);
      meter.finish();
      EXPECT_EQ(meter.shown(), c.shown) << c.step;
    }
    EXPECT_EQ(!screen.writes.empty(), c.shown) << c.step;
    if (c.shown) {
      EXPECT_EQ(screen.writes.back(), "\n");
    }
  }
}

TEST(ProgressMeter, RedrawsAFewTimesASecondAndEndsFull) {
  Screen screen;
  ProgressMeter meter = screen.meter();
  ReadBlocks(screen, meter, 0.01);  // ten seconds
  const size_t drawnDuringRead = screen.writes.size();
  // Judged after half a second, then every quarter second at most.
  EXPECT_LE(drawnDuringRead, 10 / ProgressMeter::kRedrawEvery);
  EXPECT_GE(drawnDuringRead, 9.5 / ProgressMeter::kRedrawEvery - 1);
  meter.finish();
  meter.finish();
  ASSERT_EQ(screen.writes.size(), drawnDuringRead + 2);
  EXPECT_NE(screen.writes[drawnDuringRead].find("100%"), std::string::npos);
}

// A compressed file of a few hundred kB can take seconds: the size is
// shown in the unit that says it, never as "0 MB".
TEST(ProgressMeter, ShowsTheSizeInAUnitThatSaysIt) {
  const struct {
    unsigned long long total;
    const char* size;
  } cases[] = {{999, "of 999 bytes"},    {1000, "of 1 kB"},           {499999, "of 500 kB"},
               {999499, "of 999 kB"},    {999500, "of 1 MB"},         {1499999, "of 1 MB"},
               {250000000, "of 250 MB"}, {12000000000, "of 12000 MB"}};
  for (const auto& c : cases) {
    Screen screen;
    ProgressMeter meter = screen.meter(/*showIfLongerThan=*/0);
    meter.update(ReadPhase::Reading, 0.001, c.total);
    meter.finish();
    ASSERT_FALSE(screen.writes.empty()) << c.total;
    const std::string& full = screen.writes[screen.writes.size() - 2];
    EXPECT_EQ(full.substr(full.find("100% ") + 5), c.size) << c.total;
  }
}

TEST(ProgressMeter, EndsItsLineWhenTheReadFailsAndShowsNothingForAStream) {
  Screen screen;
  {
    ProgressMeter meter = screen.meter(/*showIfLongerThan=*/0);
    meter.update(ReadPhase::Reading, 0.001, 1000);
    ASSERT_EQ(screen.writes.size(), 1u);
  }  // an error unwinds the read
  EXPECT_EQ(screen.writes.back(), "\n");

  Screen pipe;
  {
    ProgressMeter meter = pipe.meter(0);
    ReadBlocks(pipe, meter, 1, ReadPhase::Reading, /*total=*/0);
    meter.finish();
  }
  EXPECT_TRUE(pipe.writes.empty());
}

// Each phase names itself before the bar, which keeps its place; a phase
// that starts while the bar is shown is drawn at once; a line shorter than
// the one before it covers that one's letters.
TEST(ProgressMeter, NamesEachPhaseAtOnceAndCoversTheLineBefore) {
  Screen screen;
  ProgressMeter meter = screen.meter(/*showIfLongerThan=*/0);
  meter.update(ReadPhase::Reading, 0.5, 250000000);
  screen.now += 0.01;  // well within a redraw's interval
  meter.update(ReadPhase::MakingStrings, 0.25, 8000000);
  meter.update(ReadPhase::Assembling, 0, 1200);
  meter.finish();
  const std::vector<std::string> expected = {
      "\rReading        [====================                    ]  50% of 250 MB",
      "\rMaking strings [==========                              ]  25% of 8.0 M strings",
      "\rAssembling     [                                        ]   0% of 1 k values   ",
      "\rAssembling     [========================================] 100% of 1 k values", "\n"};
  EXPECT_EQ(screen.writes, expected);
}

// A phase not yet shown is judged by its own speed: a quick read followed
// by slow string making shows the bar from the strings on.
TEST(ProgressMeter, JudgesEachPhaseByItsOwnSpeed) {
  Screen screen;
  ProgressMeter meter = screen.meter();
  ReadBlocks(screen, meter, 0.001);  // one second
  EXPECT_FALSE(meter.shown());
  ReadBlocks(screen, meter, 0.01, ReadPhase::MakingStrings, 5000);  // ten seconds
  ASSERT_TRUE(meter.shown());
  EXPECT_EQ(screen.writes.front().rfind("\rMaking strings [", 0), 0u);
}

}  // namespace
