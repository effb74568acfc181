#include "screensaver/SoundStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/GlimmyLog.h"
#include "platform/screen/SoundRing.h"
#include "screensaver/SoundDevice.h"
#include "tests/screensaver/CaptureBackEnd.h"
#include "tests/screensaver/ScriptPackageTestSupport.h"

namespace {

std::vector<std::int16_t> Frame(std::int16_t value) { return std::vector<std::int16_t>(882, value); }

TEST(SoundStream, FramesGoJustAheadOfThePlayCursorAndNeverOvertakeIt) {
  savertest::CaptureBackEnd backEnd(64, 64, 0);
  SoundDevice device;
  ASSERT_TRUE(device.Init(backEnd));
  SoundStream stream(device);
  ASSERT_TRUE(stream.Create(device.TakeStreamNumber()));
  EXPECT_TRUE(stream.IsPlaying());
  platform::SoundRing& ring = *stream.Ring();
  std::vector<std::int16_t> played(882);
  // Before any frame the ring plays silence.
  ring.Pull(played);
  EXPECT_EQ(played, Frame(0));
  // Five frames fill the 0.1 s ring; a sixth would overtake the play cursor.
  for (std::int16_t n = 1; n <= 6; ++n) stream.Write(Frame(n));
  const auto pullExpecting = [&](std::vector<std::int16_t> values) {
    for (std::int16_t value : values) {
      ring.Pull(played);
      EXPECT_EQ(played, Frame(value)) << "frame " << value;
    }
  };
  pullExpecting({1});
  // Each frame goes right behind those still waiting.
  stream.Write(Frame(9));
  pullExpecting({2, 3, 4, 5});
  stream.Write(Frame(10));
  pullExpecting({9, 10});
  // After the output ran dry (it loops what it held) the next frame starts
  // at the play cursor.
  ring.Pull(played);
  ring.Pull(played);
  stream.Write(Frame(11));
  pullExpecting({11});
  stream.Stop();
  EXPECT_FALSE(stream.HasBuffer());
}

// The log tells the device's start only when there is a device.
TEST(SoundStream, WithoutSoundOutputTheStreamStaysSilent) {
  auto log = std::make_shared<std::vector<std::string>>();
  GlimmyLog::Instance().AddEmitter(new savertest::LogCapture(log));
  savertest::CaptureBackEnd backEnd(64, 64, 0);
  backEnd.hasSound = false;
  SoundDevice device;
  EXPECT_FALSE(device.Init(backEnd));
  EXPECT_FALSE(device.Exists());
  const auto logged = [&log](const std::string& part) {
    return std::count_if(log->begin(), log->end(),
                         [&part](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  EXPECT_EQ(logged("[DSND] DirectSound initalised OK"), 0);
  EXPECT_EQ(logged("[DSND] No sound device (the test's back end has none): the saver runs silent"), 1);
  SoundStream stream(device);
  EXPECT_FALSE(stream.Create(device.TakeStreamNumber()));
  stream.Write(Frame(5));  // nothing to write into, nothing breaks
  EXPECT_FALSE(stream.HasBuffer());
  EXPECT_EQ(device.TakeStreamNumber(), 2u);
}

}  // namespace
