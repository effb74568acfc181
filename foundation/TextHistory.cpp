#include "foundation/TextHistory.h"

#include <utility>

void TextHistory::Append(std::string text) {
  ring_.push_back(std::move(text));  // a full ring overwrites its oldest entry
  changed = true;
}

void TextHistory::Clear() {
  if (ring_.empty()) return;
  ring_.clear();
  changed = true;
}
