#pragma once
// Where a machine sends the byte of every CPU port read while an input
// recording is being made; the host sets it on its machine at each recorded
// frame's start and clears it when recording ends.
#include <cstdint>

class PortReadSink {
 public:
  PortReadSink() = default;
  virtual ~PortReadSink() = default;
  PortReadSink(const PortReadSink&) = delete;
  PortReadSink& operator=(const PortReadSink&) = delete;

  virtual void AddPortRead(std::uint8_t value) = 0;
};
