#pragma once
// The script packages the dialogs offer: the .lua files and zip archives of
// the scripts folder, in name order, each marked selected when table scripts
// names it; and the selection written back to that table.
#include <filesystem>
#include <vector>

#include "screensaver/ConfigDialogModels.h"

class Database;

std::vector<ScriptChoice> ListScriptChoices(const std::filesystem::path& folder, Database& database);
// Replaces the rows of table scripts with the selected packages' file names,
// in one transaction. False (the table unchanged) when that failed.
bool SaveScriptSelection(Database& database, const std::vector<ScriptChoice>& packages);
