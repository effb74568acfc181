#pragma once
// The script selection as the settings dialogs store it: the selected
// packages' file names in table scripts.
#include <vector>

#include "screensaver/ScriptPackage.h"

class Database;

// Replaces the rows of table scripts with the selected packages' file names,
// in one transaction. False (the table unchanged) when that failed, or when
// the database is a copy in memory of a file that takes no writes.
bool SaveScriptSelection(Database& database, const std::vector<ScriptPackage>& packages);
