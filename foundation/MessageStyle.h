#pragma once
// The style of a message for the user and the severity of a log entry: the two
// share one numbering. Scripts see it as the table glim.msg_type.
#include <array>
#include <cstdint>
#include <string_view>

enum class MessageStyle : std::uint32_t {
  Info = 0,
  Warning = 1,
  Error = 2,
  Success = 3,
};

struct MessageStyleName {
  MessageStyle value;
  std::string_view name;
};

// Scripting names, in value order.
inline constexpr std::array kMessageStyleNames{
    MessageStyleName{MessageStyle::Info, "info"},
    MessageStyleName{MessageStyle::Warning, "warning"},
    MessageStyleName{MessageStyle::Error, "error"},
    MessageStyleName{MessageStyle::Success, "success"},
};
