#pragma once
// Moves the settings object to and from the program database. The rows are a
// contract with the graphical front end and the screensaver, which read and
// write the same file: key texts, tables, columns and the text form of every
// value are fixed.
//
// Scalar settings are rows of a key/value table ("guiconfig", or
// "configuration" for the screensaver), read and written through one cached
// statement. The collections (recent lists, snippets, watch expressions,
// input profiles, window placements, shown messages, ROM choices, memory tabs,
// peripherals per model, per-file customisations) each have a table of their
// own, rewritten only when marked changed.
//
// A serialiser lives for one Read or one Write. A Write is one transaction;
// each collection's rewrite is a savepoint inside it, so a rewrite that fails
// part-way is undone whole (its table keeps its old rows), the collection
// stays marked changed, and Write reports false. Changed flags are cleared
// only once the transaction has committed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class InputProfileStore;
class SettingsStore;
class SQLiteConnection;
class SQLiteStatement;

class ConfigSerialiser {
 public:
  // Parts of a Write.
  static constexpr std::int32_t kPartAll = 0;
  static constexpr std::int32_t kPartRecentLists = 1;
  static constexpr std::int32_t kPartSnippets = 2;
  static constexpr std::int32_t kPartInputProfiles = 3;
  static constexpr std::int32_t kPartWatches = 4;

  // Longest recent text loaded whole; longer ones are cut with a note.
  static constexpr std::size_t kMaxRecentText = 4096;

  // The connection is borrowed. Without a profile store the input profiles
  // (their table and their three keys) are neither read nor written.
  ConfigSerialiser(SettingsStore& settings, SQLiteConnection* connection,
                   InputProfileStore* profiles = nullptr);
  ~ConfigSerialiser();
  ConfigSerialiser(const ConfigSerialiser&) = delete;
  ConfigSerialiser& operator=(const ConfigSerialiser&) = delete;

  // Loads every setting. Each key that has no row is logged as a warning
  // ("Couldn't query config key: " and the key): every key of a new database,
  // and on later reads the three input-profile selection keys until the
  // profiles are first changed and written. When the key/value table holds
  // none of the keys (a new database) the defaults are applied and, except in
  // the screensaver, written at once. Returns whether any key was found.
  bool Read();
  // Writes the selected part (everything in the screensaver). True when every
  // statement succeeded and the transaction committed.
  bool Write(std::int32_t part);

  // Typed key/value access: int32, bool, std::wstring, double, int64, uint16
  // and std::string. Get leaves the value untouched unless the key was found.
  template <typename T>
  bool Get(std::string_view key, T& value);
  template <typename T>
  bool Set(std::string_view key, const T& value);

  // Finalises the cached key/value statement.
  void ReleaseStatement();

  // The key/value table in use: "configuration" for the screensaver (AppMode
  // 2), "guiconfig" for everything else.
  const std::string& TableName() const { return table_; }

 private:
  SQLiteStatement* PrepareGet();
  SQLiteStatement* PrepareSet();
  template <typename Bound>
  bool SetBound(std::string_view key, const Bound& value);

  void ReadKeyValues();
  void WriteKeyValues();

  // List tables.
  void ReadRecentLists();
  void ReadSnippets();
  void ReadWatches();
  void ReadInputProfiles();
  void ReadWindows();
  void ReadROMs();
  void ReadMessagesShown();
  void ReadMemoryTabs();
  void ReadModelPeripherals();
  void ReadSnapCustoms();

  void WriteRecentLists();
  void WriteSnippets();
  void WriteWatches();
  void WriteInputProfiles();
  void WriteWindows();
  void WriteROMs();
  void WriteMessagesShown();
  void WriteMemoryTabs();
  void WriteModelPeripherals();
  void WriteSnapCustoms();

  // Runs one table's rewrite as a savepoint: rolled back whole when it fails,
  // its flag clearings kept for after the commit when it succeeds.
  using AfterCommit = std::vector<std::function<void()>>;
  void Rewrite(const std::function<bool(AfterCommit&)>& body);
  // Records a failed statement of the running Write.
  void Fail() { writeFailed_ = true; }

  SQLiteConnection* connection_;
  std::string table_;
  std::string getSql_;
  std::string setSql_;
  bool anyKeyRead_ = false;
  std::unique_ptr<SQLiteStatement> cached_;
  bool cachedIsSet_ = false;  // which of the two statements cached_ holds
  SettingsStore& settings_;
  InputProfileStore* profiles_;

  bool writeFailed_ = false;
  AfterCommit afterCommit_;
};
