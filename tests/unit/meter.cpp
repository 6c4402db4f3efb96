// Progress meter: the exact bytes on standard error, and the line they
// leave on a console that honours backspace.
#include <gtest/gtest.h>

#include <string>

#include "meter.h"

namespace {

// The byte-exact tests draw the meter whatever standard error is.
class Meter : public testing::Test {
 protected:
  void SetUp() override { progress_force(1); }
  void TearDown() override { progress_force(-1); }
};

std::string run(int32_t rows) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  progress_start(rows);
  for (int32_t r = 0; r < rows; ++r) progress_step(r);
  progress_end();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "") << "the meter never writes to standard output";
  return err;
}

// What a console shows after the bytes: backspace moves left, anything
// else overwrites the cell under the cursor.
std::string screen(const std::string& bytes) {
  std::string line;
  size_t col = 0;
  for (char c : bytes) {
    if (c == '\b') {
      if (col) --col;
      continue;
    }
    if (col < line.size())
      line[col] = c;
    else
      line += c;
    ++col;
  }
  return line;
}

std::string times(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

const std::string kFrame = "0% " + times(".", 20) + " 100%" + times("\b", 24);

TEST_F(Meter, BarBytesAndFinalLine) {
  struct Case {
    int32_t rows;
    int marks;
    std::string shown;
  } cases[] = {
      {480, 20, "0% " + times("*", 20) + " 100%"},
      {17, 17, "0% " + times("*", 17) + " .. 100%"},
      {40, 20, "0% " + times("*", 20) + " 100%"},  // two rows a mark
      {59, 20, "0% " + times("*", 20) + " 100%"},  // three rows a mark, the last one short
      {100, 20, "0% " + times("*", 20) + " 100%"},
      {21, 11, "0% " + times("*", 11) + " " + times(".", 8) + " 100%"},
  };
  for (const auto& c : cases) {
    std::string err = run(c.rows);
    EXPECT_EQ(err, kFrame + times("\b*>", c.marks) + "\b ") << c.rows << " rows";
    EXPECT_EQ(screen(err), c.shown) << c.rows << " rows";
  }
}

TEST_F(Meter, MarksFallOnEveryRowsPerMarkRow) {
  // 480 rows: 24 rows a mark, at rows 0, 24, ... 456.
  testing::internal::CaptureStderr();
  progress_start(480);
  std::string frame = testing::internal::GetCapturedStderr();
  ASSERT_EQ(frame, kFrame);
  for (int32_t r = 0; r < 480; ++r) {
    testing::internal::CaptureStderr();
    progress_step(r);
    std::string got = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, r % 24 == 0 ? "\b*>" : "") << "row " << r;
  }
  testing::internal::CaptureStderr();
  progress_end();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\b ");
}

TEST_F(Meter, SmallImagesShowADot) {
  EXPECT_EQ(run(16), ".\b ");  // a dot, blanked at row 0; rows 1..15 and the end print nothing
  EXPECT_EQ(run(1), ".\b ");
  EXPECT_EQ(run(0), "");
  EXPECT_EQ(run(-5), "");
}

TEST_F(Meter, FrameRedrawRestartsTheMarks) {
  // The pre-scan and the conversion of one image share the meter.
  testing::internal::CaptureStderr();
  progress_start(40);
  for (int32_t r = 0; r < 40; ++r) progress_step(r);
  progress_frame(static_cast<int16_t>((40 + 15) / 16));
  for (int32_t r = 0; r < 40; ++r) progress_step(r);
  progress_end();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, kFrame + times("\b*>", 20) + kFrame + times("\b*>", 20) + "\b ");
}

TEST_F(Meter, DotRowsUseTheLowSixteenBits) {
  // Dot mode blanks at every row whose low four bits are 0.
  testing::internal::CaptureStderr();
  progress_start(16);
  progress_step(0x10000);
  progress_step(0x10001);
  progress_step(32);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, ".\b  ");
}

TEST_F(Meter, NothingWhenStandardErrorIsNotATerminal) {
  // Left to decide, the meter looks at standard error, which the capture
  // has made a file; the label and the blanking of the line go with it.
  progress_force(-1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(progress_shown());
  progress_text("Pre-scanning ");
  progress_start(480);
  for (int32_t r = 0; r < 480; ++r) progress_step(r);
  progress_end();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
