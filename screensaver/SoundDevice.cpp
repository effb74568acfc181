#include "screensaver/SoundDevice.h"

#include "foundation/GlimmyLog.h"
#include "foundation/ScopedTimer.h"
#include "platform/screen/ScreenBackEnd.h"

bool SoundDevice::Init(platform::ScreenBackEnd& backEnd) {
  if (backEnd_) return true;
  ScopedTimer timer("Initialising DirectSound");
  failure_.clear();
  // The output is opened here, not at the first stream, so that the log
  // says the sound started only when it did.
  if (!backEnd.OpenSound(failure_)) {
    GlimmyLog::Instance().Log(0, "[DSND] No sound device (" + failure_ + "): the saver runs silent");
    return false;
  }
  backEnd_ = &backEnd;
  GlimmyLog::Instance().Log(0, "[DSND] DirectSound initalised OK");
  return true;
}

void SoundDevice::Release() {
  if (!backEnd_) return;
  ScopedTimer timer("Releasing DirectSound");
  backEnd_ = nullptr;
}
