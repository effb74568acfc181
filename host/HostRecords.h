#pragma once
// The small records a machine host keeps: a queued message for the user, the
// run state and the mouse input that a Kempston mouse reads.
#include <cstdint>
#include <string>

#include "foundation/MessageStyle.h"

struct UserMessage {
  std::string text;  // UTF-8, lines separated by LF
  MessageStyle style = MessageStyle::info;
  std::int32_t extra = 0;  // passed through unchanged
};

enum class RunState : std::int32_t { running = 0, paused = 1 };

struct MouseState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool left = false;
  bool right = false;
};
