/*
 * Blanks a memory tab's strings in place, leaving its changed flag to the caller.
 */
#include "foundation/SettingsRecords.h"

void MemoryTabSettings::Clear() {
  tabName.clear();
  expression.clear();
  findData.clear();
  replaceData.clear();
  count.clear();
}
