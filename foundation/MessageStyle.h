#pragma once
// Severity of a log entry and style of a user message. Other values are
// accepted wherever a style is taken and shown without colour.
#include <array>
#include <cstdint>
#include <string_view>

enum class MessageStyle : std::int32_t {
  info = 0,
  warning = 1,
  error = 2,
  success = 3,
};

struct MessageStyleName {
  std::string_view name;
  MessageStyle value;
};

// The names scripts see (glim.msg_type).
inline constexpr std::array kMessageStyleNames{
    MessageStyleName{"info", MessageStyle::info},
    MessageStyleName{"warning", MessageStyle::warning},
    MessageStyleName{"error", MessageStyle::error},
    MessageStyleName{"success", MessageStyle::success},
};
