#include "screensaver/SoundDevice.h"

#include "foundation/GlimmyLog.h"
#include "foundation/ScopedTimer.h"

bool SoundDevice::Init(platform::ScreenBackEnd& backEnd) {
  if (backEnd_) return true;
  ScopedTimer timer("Initialising DirectSound");
  backEnd_ = &backEnd;
  GlimmyLog::Instance().Log(0, "[DSND] DirectSound initalised OK");
  return true;
}

void SoundDevice::Release() {
  if (!backEnd_) return;
  ScopedTimer timer("Releasing DirectSound");
  backEnd_ = nullptr;
}
