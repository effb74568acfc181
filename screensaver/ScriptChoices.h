#pragma once
// The script selection as the settings dialogs store it: the selected
// packages' file names in table scripts.
#include <vector>

#include "screensaver/ScriptPackage.h"

class Database;

// Replaces the rows of table scripts with the selected packages' file names,
// in one transaction. False (the table unchanged) when that failed.
bool SaveScriptSelection(Database& database, const std::vector<ScriptPackage>& packages);
