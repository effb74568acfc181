#pragma once
// What the program database says of its file (a damaged file moved aside, a
// file of the database refused as a pipe, a device or a folder) reaches the
// saver's standard error as glimcli prints it, one line each, beside the log
// file that has it too. SQLite's own lines for the same events are left out
// (SqliteErrorLog): this says what became of the file.
#include <ostream>
#include <string>

#include "foundation/GlimmyLogEmitter.h"

class DatabaseReportEmitter final : public GlimmyLogEmitter {
 public:
  explicit DatabaseReportEmitter(std::ostream& err) : GlimmyLogEmitter(kKindStdOut), err_(err) {}

  // Warnings and errors of the database's channel ("[DBSE] "); nothing else.
  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  std::ostream& err_;
};
