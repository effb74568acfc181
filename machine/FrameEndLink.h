#pragma once
// What a machine tells its owner at every frame end: the host sets it once,
// when it makes the machine, as it sets the tape deck. A machine without one
// (tests, tools) tells nobody.
class FrameEndLink {
 public:
  FrameEndLink() = default;
  virtual ~FrameEndLink() = default;
  FrameEndLink(const FrameEndLink&) = delete;
  FrameEndLink& operator=(const FrameEndLink&) = delete;

  // Inside "Frame end", before the T-state counter wraps into the next frame:
  // an input recording that plays gives its interrupt here, so the interrupt
  // is taken at the count the recording was made with.
  virtual void EndPlaybackFrame() = 0;
  // After the counter has wrapped: the frame is complete.
  virtual void FrameCompleted() = 0;
};
