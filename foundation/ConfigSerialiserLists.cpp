// The list half of ConfigSerialiser: one table per collection of the
// settings. Reading a table replaces (or fills) its collection and marks it
// unchanged; writing rewrites only collections marked changed.
//
// Rows are read by column position in the order of the table's CREATE TABLE
// statement. A row with a NULL text is skipped. Every value is bound, never
// spliced into the SQL.
#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/ConfigSerialiser.h"
#include "foundation/InputProfileStore.h"
#include "foundation/SQLiteConnection.h"
#include "foundation/SQLiteStatement.h"
#include "foundation/SettingsStore.h"

namespace {

// The recent lists by rec_type, in the order they are read and written.
constexpr std::array<std::int32_t, 17> kRecentReadOrder{1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 11, 12, 13, 10, 16, 15, 17};
// Differs from the read order only in taking 15 before 16. Rows are selected by rec_type and
// numbered within it, so the order of types does not change what a later read loads into a list.
constexpr std::array<std::int32_t, 17> kRecentWriteOrder{1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 11, 12, 13, 10, 15, 16, 17};

// Indexed by slot number, so the order here decides which slot a stored name selects. The array
// takes its size from kSlotCount: a fourth slot would compile without a text here and be given an
// empty key.
constexpr std::array<std::string_view, InputProfileStore::kSlotCount> kProfileKeys{
    "ControllerKeyProfile", "ControllerP1Profile", "ControllerP2Profile"};

// Asks each path list for its own RecType rather than keeping a second table of numbers here. A
// null result is normal: it tells the callers that the type is not a path list and to try
// FindTextHistory.
RecentList* FindRecentList(SettingsStore& settings, std::int32_t recType) {
  for (RecentList* list : {&settings.RecentSnapshots, &settings.RecentTapes, &settings.RecentScripts,
                           &settings.RecentMicrodrives, &settings.RecentPokes, &settings.RecentRecordings,
                           &settings.RecentDisks, &settings.RecentSources, &settings.RecentScreenshots,
                           &settings.RecentArchives})
    if (list->RecType() == recType) return list;
  return nullptr;
}

// The counterpart for lists that hold plain text instead of paths. The callers try FindRecentList
// first, so a type known to both would be treated as a path list.
TextHistory* FindTextHistory(SettingsStore& settings, std::int32_t recType) {
  for (TextHistory* list : {&settings.TextList7, &settings.TextList14, &settings.TextList9, &settings.TextList11,
                            &settings.TextList12, &settings.TextList13, &settings.TextList17})
    if (list->RecType() == recType) return list;
  return nullptr;
}

// Binds one row from parameter 1, steps and resets; true when it was stored.
template <typename... Values>
bool InsertRow(SQLiteStatement& insert, const Values&... values) {
  // A failed bind short-circuits, so a row with missing values is never executed. An INSERT
  // returns no rows, which makes SQLITE_DONE the one result that means stored.
  const bool stored = insert.Bind(1, values...) == SQLITE_OK && insert.Step() == SQLITE_DONE;
  // Runs after failure as well: SQLite refuses new bindings on a statement that has been stepped
  // and not reset, and WriteWindows and WriteROMs go on to use the same statement after a failed
  // row.
  insert.Reset();
  return stored;
}

// A recent text longer than the front end keeps is cut to exactly that many
// bytes, behind a note of its original length.
std::string LimitRecentText(std::string text) {
  // A text of exactly 4096 bytes is kept whole. A cut text also comes out at 4096, so once written
  // back it is not cut a second time by the next read.
  if (text.size() <= ConfigSerialiser::kMaxRecentText) return text;
  std::string limited = "--Truncated as was " + std::to_string(text.size()) + " bytes in length:";
  // The note counts towards the limit. For a text of 5000 bytes the note is 40 bytes long, so the
  // first 4056 bytes of the text follow it. Even with a 20-digit size the note has 56 bytes, so
  // the subtraction cannot wrap below zero.
  limited.append(text, 0, ConfigSerialiser::kMaxRecentText - limited.size());
  return limited;
}

// Strips blanks at both ends and leaves inner ones alone. For "  PC=5 " the first kept index is 2
// and the last is 5, so 5 - 2 + 1 = 4 characters remain: "PC=5".
std::string Trimmed(const std::string& text) {
  constexpr const char* kBlanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // A text of blanks only has no first character to keep. Without this return, substr would be
  // given npos as its start and throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

// ---- recent lists ---------------------------------------------------------

void ConfigSerialiser::ReadRecentLists() {
  // One prepared statement serves every type; only the bound rec_type changes from one pass to the
  // next.
  auto select = connection_->Prepare("SELECT rec_filename FROM recent WHERE rec_type=? ORDER BY rec_order;");
  if (!select) return;
  for (const std::int32_t recType : kRecentReadOrder) {
    if (select->Bind(1, recType) == SQLITE_OK) {
      if (RecentList* paths = FindRecentList(settings_, recType)) {
        // The rows are gathered in a temporary list of the same type and handed over in one call,
        // so the list in the settings is replaced as a whole and not extended.
        RecentList read(recType);
        std::string text;
        while (select->Step() == SQLITE_ROW)
          if (select->Get(0, text)) read.Append(std::filesystem::path(text));
        paths->SetStored(read.Entries());
      } else if (TextHistory* texts = FindTextHistory(settings_, recType)) {
        // Unlike the path lists, a text history is appended to: what it held before the read stays
        // in front of the stored rows. The moved-from string is reused because the next Get fills
        // it again.
        std::string text;
        while (select->Step() == SQLITE_ROW)
          if (select->Get(0, text)) texts->Append(LimitRecentText(std::move(text)));
        texts->changed = false;
      }
    }
    // Needed before the next type can be bound, and placed outside the conditions so that a failed
    // bind or a type without a list also leaves the statement ready.
    select->Reset();
  }
}

// Each changed type gets a Rewrite of its own, so a failure in one list undoes that list alone and
// the loop goes on to the next type.
void ConfigSerialiser::WriteRecentLists() {
  constexpr const char* kInsert = "INSERT INTO recent VALUES (?,?,?);";
  for (const std::int32_t recType : kRecentWriteOrder) {
    RecentList* paths = FindRecentList(settings_, recType);
    TextHistory* texts = FindTextHistory(settings_, recType);
    // The path list decides when there is one, otherwise the text history. A type that belongs to
    // neither counts as unchanged and is passed over.
    if (!(paths != nullptr ? paths->changed : texts != nullptr && texts->changed)) continue;
    Rewrite([&](AfterCommit& clears) {
      // rec_type is one of this program's own constants.
      const std::string erase = "DELETE FROM recent WHERE rec_type=" + std::to_string(recType) + ";";
      // Both branches number their rows from 1 in list order; this is the rec_order that
      // ReadRecentLists sorts by.
      std::int32_t order = 1;
      if (paths != nullptr) {
        // Another program may have stored entries since this one read the
        // list: this program's changes are made again on what the table
        // holds now, inside this transaction, so that neither is lost.
        std::vector<std::filesystem::path> stored;
        {
          // The enclosing block destroys this statement before the DELETE and INSERT below touch
          // the same table.
          auto select =
              connection_->Prepare("SELECT rec_filename FROM recent WHERE rec_type=? ORDER BY rec_order;");
          if (!select || select->Bind(1, recType) != SQLITE_OK) return false;
          std::string text;
          int step = SQLITE_ROW;
          while ((step = select->Step()) == SQLITE_ROW)
            if (select->Get(0, text)) stored.emplace_back(text);
          // Anything but SQLITE_DONE means that the rows were not read to their end. Going on
          // would merge onto a partial list, and the erase would then lose the stored entries that
          // were not read.
          if (step != SQLITE_DONE) return false;
        }
        std::vector<std::filesystem::path> merged = paths->MergedOnto(stored);
        // The same file loaded again leaves the stored list as it was: then
        // nothing is written, and the commit has nothing to sync to disk.
        const bool same = std::equal(merged.begin(), merged.end(), stored.begin(), stored.end(),
                                     [](const auto& a, const auto& b) { return a.native() == b.native(); });
        // The comparison above uses the native text because path equality works element by
        // element: "a//b" and "a/b" are equal as paths, yet the stored text differs and has to be
        // rewritten.
        if (!same) {
          if (connection_->Exec(erase.c_str()) != SQLITE_OK) return false;
          auto insert = connection_->Prepare(kInsert);
          if (!insert) return false;
          for (const auto& path : merged)
            if (!InsertRow(*insert, recType, order++, path.string())) return false;
        }
        // Registered even when nothing was written, so the list in memory takes over the merged
        // entries in both cases. The vector is moved into the closure, which is why this comes
        // after the last use of merged.
        clears.push_back([paths, merged = std::move(merged)] { paths->SetStored(merged); });
      } else {
        // No merge here: the history in memory replaces the rows of its type as it stands. An
        // empty history ends with the erase and leaves no rows.
        if (connection_->Exec(erase.c_str()) != SQLITE_OK) return false;
        if (!texts->Empty()) {
          auto insert = connection_->Prepare(kInsert);
          if (!insert) return false;
          for (const std::string& text : *texts)
            if (!InsertRow(*insert, recType, order++, text)) return false;
        }
        clears.push_back([texts] { texts->changed = false; });
      }
      return true;
    });
  }
}

// ---- snippets -------------------------------------------------------------

void ConfigSerialiser::ReadSnippets() {
  auto select = connection_->Prepare("SELECT snp_num, snp_name, snp_code FROM snippet WHERE snp_type=0 ORDER BY snp_num;");
  if (!select) return;
  // The defaults go in first and the rows are laid over them, so a slot without a usable row shows
  // its default. This comes after the check on the statement: if the table cannot be queried, the
  // snippets stay as they were.
  settings_.SetDefaultSnippets();
  while (select->Step() == SQLITE_ROW) {
    // Read as 64 bits so that the range check sees the stored number itself; cut to 32 bits,
    // 4294967297 would pass as 1. A NULL number reads as 0 and is refused by the same check.
    const std::int64_t number = sqlite3_column_int64(select->Handle(), 0);
    Snippet snippet;
    if (!select->Get(1, snippet.name, snippet.code)) continue;
    if (number < 1 || number > static_cast<std::int64_t>(SettingsStore::kSnippetCount)) continue;
    // Slots are numbered from 1 in the table and from 0 in the array: row 1 fills index 0.
    settings_.Snippets[static_cast<std::size_t>(number - 1)] = std::move(snippet);
  }
  settings_.SnippetsChanged = false;
}

void ConfigSerialiser::WriteSnippets() {
  if (!settings_.SnippetsChanged) return;
  Rewrite([&](AfterCommit& clears) {
    // Rows of every snp_type go; only this program's ten slots come back.
    if (connection_->Exec("DELETE FROM snippet;") != SQLITE_OK) return false;
    auto insert = connection_->Prepare("INSERT INTO snippet VALUES (0,?,?,?);");
    if (!insert) return false;
    // Every slot gets a row, an empty one too. Otherwise the next read would bring back the
    // default text in a slot that the user had emptied.
    for (std::size_t i = 0; i < SettingsStore::kSnippetCount; ++i) {
      const Snippet& snippet = settings_.Snippets[i];
      if (!InsertRow(*insert, static_cast<int>(i + 1), snippet.name, snippet.code)) return false;
    }
    clears.push_back([this] { settings_.SnippetsChanged = false; });
    return true;
  });
}

// ---- watch expressions ----------------------------------------------------

void ConfigSerialiser::ReadWatches() {
  if (!settings_.WatchExpressions.empty()) {
    settings_.WatchExpressions.clear();
    settings_.WatchExpressionsChanged = true;
  }
  auto select = connection_->Prepare("SELECT wat_expression FROM watch ORDER BY wat_num;");
  if (!select) return;
  std::string expression;
  // A row of blanks becomes an empty expression and still takes its place in the list.
  while (select->Step() == SQLITE_ROW)
    if (select->Get(0, expression)) settings_.WatchExpressions.push_back(Trimmed(expression));
  settings_.WatchExpressionsChanged = false;
}

void ConfigSerialiser::WriteWatches() {
  if (!settings_.WatchExpressionsChanged) return;
  Rewrite([&](AfterCommit& clears) {
    if (connection_->Exec("DELETE FROM watch;") != SQLITE_OK) return false;
    auto insert = connection_->Prepare("INSERT INTO watch(wat_num, wat_expression) VALUES (?,?);");
    if (!insert) return false;
    // Numbers are given afresh from 1 in list order, so gaps left by earlier rows disappear while
    // the order that ReadWatches sorts by is kept.
    int number = 1;
    for (const std::string& expression : settings_.WatchExpressions)
      if (!InsertRow(*insert, number++, expression)) return false;
    clears.push_back([this] { settings_.WatchExpressionsChanged = false; });
    return true;
  });
}

// ---- input profiles -------------------------------------------------------

void ConfigSerialiser::ReadInputProfiles() {
  if (profiles_ == nullptr) return;
  // Has to come before the keys are read: Get leaves a name alone when its key has no row, so such
  // a slot keeps the selection made by the reset.
  profiles_->Reset();
  for (int slot = 0; slot < InputProfileStore::kSlotCount; ++slot) {
    std::string name;
    if (Get(kProfileKeys[static_cast<std::size_t>(slot)], name)) profiles_->SelectedProfileName(slot) = name;
  }
  auto select = connection_->Prepare("SELECT * from profile;");
  if (!select) return;
  while (select->Step() == SQLITE_ROW) {
    // A new Row for each pass, so no text of an earlier row can carry over into the next.
    InputProfileStore::Row row;
    if (!select->Get(0, row.profileName) ||
        !select->Get(1, row.controllerName, row.emulatedJoystick, row.creationDate, row.keys))
      continue;
    // The emulated joystick is the one text that may be empty; a row lacking any of the other four
    // is not restored.
    if (row.profileName.empty() || row.controllerName.empty() || row.creationDate.empty() || row.keys.empty())
      continue;
    profiles_->RestoreEntry(row, row.controllerName != InputProfileStore::kKeyboardControllerName);
  }
  // The stored selection takes effect: without this the keyboard would keep
  // the entry of "Default" that the reset selected, whatever profile
  // ControllerKeyProfile names.
  profiles_->SelectStoredProfiles();
  // Last, so that restoring and selecting what was just loaded does not count as a change that the
  // next Write would have to store.
  profiles_->SetChanged(false);
}

// The three selection keys go with the profiles: they are stored only when
// the profiles have changed, never with the other keys' defaults.
void ConfigSerialiser::WriteInputProfiles() {
  if (profiles_ == nullptr || !profiles_->Changed()) return;
  Rewrite([&](AfterCommit& clears) {
    // The keys live in the key/value table but are set inside this savepoint, so the stored
    // selection and the profile rows change together or not at all.
    for (int slot = 0; slot < InputProfileStore::kSlotCount; ++slot)
      if (!Set(kProfileKeys[static_cast<std::size_t>(slot)], profiles_->SelectedProfileName(slot))) return false;
    if (connection_->Exec("DELETE FROM profile;") != SQLITE_OK) return false;
    auto insert = connection_->Prepare("INSERT INTO profile VALUES (?,?,?,?,?);");
    if (!insert) return false;
    for (const InputProfileStore::Row& row : profiles_->Entries())
      if (!InsertRow(*insert, row.profileName, row.controllerName, row.emulatedJoystick, row.creationDate, row.keys))
        return false;
    clears.push_back([this] { profiles_->SetChanged(false); });
    return true;
  });
}

// ---- window placements ----------------------------------------------------

void ConfigSerialiser::ReadWindows() {
  auto select = connection_->Prepare("SELECT * FROM windows;");
  if (!select) return;
  while (select->Step() == SQLITE_ROW) {
    // Set to 0 again for each row, as is the placement, so values do not carry over from the row
    // before.
    int id = 0;
    WindowPlacement placement;
    select->Get(0, id);
    select->Get(1, placement.x, placement.y, placement.width, placement.height, placement.state);
    // The cast lets one comparison refuse both ends of the range: -1 becomes 4294967295 and fails
    // like an id that is too large.
    if (static_cast<unsigned>(id) >= SettingsStore::kWindowCount) continue;
    placement.loaded = true;
    placement.changed = false;
    settings_.WindowPlacements[static_cast<std::size_t>(id)] = placement;
  }
}

// Works without Rewrite: each placement is a row of its own, so the flag clearings go straight to
// afterCommit_ and are registered only for rows that were stored.
void ConfigSerialiser::WriteWindows() {
  std::unique_ptr<SQLiteStatement> insert;
  for (std::size_t id = 0; id < SettingsStore::kWindowCount; ++id) {
    // A reference, because the closure below must clear the flag of the element in the settings
    // after the commit; a copy would leave the record marked changed.
    WindowPlacement& placement = settings_.WindowPlacements[id];
    if (!placement.changed) continue;
    // Prepared at the first changed placement and shared by the later ones, so a Write with no
    // moved window prepares nothing.
    if (!insert) insert = connection_->Prepare("INSERT OR REPLACE INTO windows VALUES(?,?,?,?,?,?);");
    if (!insert) {
      Fail();  // every changed record keeps its flag
      return;
    }
    // Rows are replaced one by one and never deleted: a failed row leaves the
    // others stored and keeps its own flag.
    if (InsertRow(*insert, static_cast<int>(id), placement.x, placement.y, placement.width, placement.height,
                  placement.state))
      afterCommit_.push_back([&placement] { placement.changed = false; });
    else
      Fail();
  }
}

// ---- ROM choices ----------------------------------------------------------

void ConfigSerialiser::ReadROMs() {
  auto select = connection_->Prepare("SELECT * FROM rom;");
  if (!select) return;
  while (select->Step() == SQLITE_ROW) {
    // All eight columns are read into locals first, so a row that fails part-way leaves the ROM's
    // present record untouched.
    int type = 0;
    bool useROM = false, useSymbols = false, useListing = false;
    std::string romFile, symbolFile, listingFile;
    int symbolType = 0;
    if (!select->Get(0, type, useROM, romFile, useSymbols, symbolType, symbolFile, useListing, listingFile))
      continue;
    // Checked as stored, so that 256 is not taken for ROM 0.
    if (type < 0 || type >= static_cast<int>(SettingsStore::kROMCount)) continue;
    ROMSettings& rom = settings_.ROMs[static_cast<std::size_t>(type)];
    rom.useROM = useROM;
    rom.romPath = romFile;
    rom.useSymbols = useSymbols;
    rom.symbolType = symbolType;
    rom.symbolPath = symbolFile;
    rom.useListing = useListing;
    rom.listingPath = listingFile;
    rom.changed = false;
  }
}

void ConfigSerialiser::WriteROMs() {
  std::unique_ptr<SQLiteStatement> insert;
  for (std::size_t type = 0; type < SettingsStore::kROMCount; ++type) {
    ROMSettings& rom = settings_.ROMs[type];
    if (!rom.changed) continue;
    // If preparing fails, the loop does not stop as it does for the windows: the next changed
    // record tries again, and each one that could not be stored reports the failure.
    if (!insert) insert = connection_->Prepare("INSERT OR REPLACE INTO rom VALUES(?,?,?,?,?,?,?,?);");
    // A record whose row was not stored keeps its flag for the next write.
    if (insert && InsertRow(*insert, static_cast<int>(type), rom.useROM, rom.romPath.string(), rom.useSymbols,
                            rom.symbolType, rom.symbolPath.string(), rom.useListing, rom.listingPath.string()))
      afterCommit_.push_back([&rom] { rom.changed = false; });
    else
      Fail();
  }
}

// ---- shown messages -------------------------------------------------------

void ConfigSerialiser::ReadMessagesShown() {
  if (!settings_.MessagesShown.empty()) {
    settings_.MessagesShown.clear();
    settings_.MessagesShownChanged = true;
  }
  if (auto select = connection_->Prepare("SELECT * FROM messages_shown;")) {
    int id = 0;
    while (select->Step() == SQLITE_ROW)
      if (select->Get(0, id)) settings_.MessagesShown.insert(id);
  }
  // Cleared even when the table could not be queried. The set is empty then, and a set flag would
  // make the next Write replace the stored rows with nothing.
  settings_.MessagesShownChanged = false;
}

void ConfigSerialiser::WriteMessagesShown() {
  if (!settings_.MessagesShownChanged) return;
  Rewrite([&](AfterCommit& clears) {
    if (connection_->Exec("DELETE FROM messages_shown;") != SQLITE_OK) return false;
    // With no messages the erase alone brings the table up to date, and no insert is prepared.
    if (!settings_.MessagesShown.empty()) {
      auto insert = connection_->Prepare("INSERT INTO messages_shown VALUES(?);");
      if (!insert) return false;
      for (const std::int32_t id : settings_.MessagesShown)
        if (!InsertRow(*insert, id)) return false;
    }
    clears.push_back([this] { settings_.MessagesShownChanged = false; });
    return true;
  });
}

// ---- debugger memory tabs -------------------------------------------------

void ConfigSerialiser::ReadMemoryTabs() {
  auto select = connection_->Prepare("SELECT * FROM dbgmemorytab;");
  if (!select) return;
  while (select->Step() == SQLITE_ROW) {
    int number = 0;
    MemoryTabSettings tab;
    if (!select->Get(0, number, tab.address, tab.expression, tab.follow, tab.findData, tab.replaceData, tab.count,
                     tab.tabName))
      continue;
    // Tab numbers start at 1; zero and negative numbers are dropped.
    if (number < 1) continue;
    tab.changed = false;
    // Replaces the tab of that number or adds it. The map is not cleared beforehand, so tabs
    // without a row keep what they held.
    settings_.MemoryTabs[number] = std::move(tab);
  }
}

void ConfigSerialiser::WriteMemoryTabs() {
  bool anyChanged = false;
  // Changes are marked per tab, but the table is erased as a whole. One changed tab therefore has
  // all of them written again, the unchanged ones included.
  for (const auto& [number, tab] : settings_.MemoryTabs) anyChanged |= tab.changed;
  if (!anyChanged) return;
  Rewrite([&](AfterCommit& clears) {
    if (connection_->Exec("DELETE FROM dbgmemorytab;") != SQLITE_OK) return false;
    if (settings_.MemoryTabs.empty()) return true;
    auto insert = connection_->Prepare("INSERT OR REPLACE INTO dbgmemorytab VALUES(?,?,?,?,?,?,?,?);");
    if (!insert) return false;
    for (auto& [number, tab] : settings_.MemoryTabs) {
      if (!InsertRow(*insert, number, tab.address, tab.expression, tab.follow, tab.findData, tab.replaceData,
                     tab.count, tab.tabName))
        return false;
      // The capture with an initialiser is needed because tab is a structured binding, which C++17
      // lambdas cannot capture directly. It refers to the map's own element, whose flag is the one
      // to clear.
      clears.push_back([&tab = tab] { tab.changed = false; });
    }
    return true;
  });
}

// ---- peripherals per model ------------------------------------------------

void ConfigSerialiser::ReadModelPeripherals() {
  if (auto select = connection_->Prepare("SELECT * FROM peripherals;")) {
    while (select->Step() == SQLITE_ROW) {
      int model = 0, mask = 0;
      select->Get(0, model, mask);
      // The mask is stored as a signed integer and cast back here, which keeps its bits:
      // 0x80000001 is stored as -2147483647 and becomes 0x80000001 again. Models without a row are
      // not touched.
      settings_.SetModelPeripherals(static_cast<Model>(model), static_cast<std::uint32_t>(mask));
    }
  }
  // Stands after the loop, so whatever the setter marks while rows are loaded is not taken for a
  // change to write.
  settings_.ModelPeripheralsChanged = false;
}

void ConfigSerialiser::WriteModelPeripherals() {
  if (!settings_.ModelPeripheralsChanged) return;
  Rewrite([&](AfterCommit& clears) {
    if (connection_->Exec("DELETE FROM peripherals;") != SQLITE_OK) return false;
    if (!settings_.ModelPeripherals.empty()) {
      auto insert = connection_->Prepare("INSERT OR REPLACE INTO peripherals VALUES(?,?);");
      if (!insert) return false;
      // A model without add-ons gets no row.
      for (const auto& [model, mask] : settings_.ModelPeripherals)
        if (mask != 0 && !InsertRow(*insert, static_cast<int>(model), static_cast<int>(mask))) return false;
    }
    clears.push_back([this] { settings_.ModelPeripheralsChanged = false; });
    return true;
  });
}

// ---- per-file customisations ----------------------------------------------

void ConfigSerialiser::ReadSnapCustoms() {
  if (auto select = connection_->Prepare("SELECT * FROM snapcustom;")) {
    // The old entries go only once the query is ready; if it cannot be prepared, they stay in
    // memory.
    settings_.SnapCustoms.clear();
    while (select->Step() == SQLITE_ROW) {
      SnapCustomEntry entry;
      int model = 0, mask = 0;
      if (!select->Get(0, entry.uuid, entry.displayName, model, mask, entry.ambiguousModel, entry.profile)) continue;
      entry.model = static_cast<Model>(model);
      entry.peripherals = static_cast<std::uint32_t>(mask);
      // Passes through the same setter as other changes, so the flag is cleared after the loop and
      // not before it. The entry is moved from, which is harmless as each row starts with a new
      // one.
      settings_.SetSnapCustom(std::move(entry));
    }
  }
  settings_.SnapCustomsChanged = false;
}

void ConfigSerialiser::WriteSnapCustoms() {
  if (!settings_.SnapCustomsChanged) return;
  Rewrite([&](AfterCommit& clears) {
    if (connection_->Exec("DELETE FROM snapcustom;") != SQLITE_OK) return false;
    if (!settings_.SnapCustoms.empty()) {
      // The six values follow the column order that ReadSnapCustoms reads back by position; a
      // column added to the table has to be added in both places.
      auto insert = connection_->Prepare("INSERT OR REPLACE INTO snapcustom VALUES(?,?,?,?,?,?);");
      if (!insert) return false;
      for (const SnapCustomEntry& entry : settings_.SnapCustoms)
        if (!InsertRow(*insert, entry.uuid, entry.displayName, static_cast<int>(entry.model),
                       static_cast<int>(entry.peripherals), entry.ambiguousModel, entry.profile))
          return false;
    }
    clears.push_back([this] { settings_.SnapCustomsChanged = false; });
    return true;
  });
}
