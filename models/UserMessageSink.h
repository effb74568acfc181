#pragma once
// Where a machine sends text for the user (not the log): the host queues it
// and the front end shows it in the message's style. The host implements this
// beside its machine services; a machine reaches it through its host.
#include <string>

#include "foundation/MessageStyle.h"

class UserMessageSink {
 public:
  UserMessageSink() = default;
  virtual ~UserMessageSink() = default;
  UserMessageSink(const UserMessageSink&) = delete;
  UserMessageSink& operator=(const UserMessageSink&) = delete;

  virtual void MessageForUser(const std::string& text, MessageStyle style, int extra) = 0;
};
