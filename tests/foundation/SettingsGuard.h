#pragma once
// Puts the process-wide settings back when it goes: every scalar setting and
// the snippets, as they were when it was made. Tests that change a setting
// hold one so that the next test in the process starts from the same values.
#include <array>

#include "foundation/SettingsStore.h"

namespace testsupport {

class SettingsGuard {
 public:
  SettingsGuard() : values_(SettingsStore::Instance()), snippets_(SettingsStore::Instance().Snippets) {}
  ~SettingsGuard() {
    SettingsStore& settings = SettingsStore::Instance();
    static_cast<SettingsValues&>(settings) = values_;
    settings.Snippets = snippets_;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  SettingsValues values_;
  std::array<Snippet, SettingsStore::kSnippetCount> snippets_;
};

}  // namespace testsupport
