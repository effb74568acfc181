#pragma once
// The files this process reads or keeps open: the program's own (the ROMs,
// the allophone pack, the settings database with its write-ahead log, the
// registry file, the log file) and the user's (loaded files, scripts, symbol
// files, the disks and cartridges in the drives). Whoever reads one notes it
// here, at whatever layer it is read; every writer's check asks here before
// it writes, so that no output of the run replaces one of them.
//
// Inputs keep what was there before the run. A file that an output of this
// run put in place (TemporaryFile::MoveIntoPlace tells NoteRunOutput) is the
// run's own even when the run reads it back: the rules for outputs decide
// what may replace it. A path that names no file was not read.
// Safe to use from any thread.
#include <filesystem>

namespace platform {

// Notes `path`, a file the run has read, as an input of the run from now on:
// unless it names no file, or the file an output of this run last put there
// (unchanged since). A relative path is made absolute first: a later change
// of the current folder does not move it. A note stays, whatever is written
// there later.
void NoteRunInput(const std::filesystem::path& path);

// Notes `path` as an input whatever it names now: a file the program keeps
// and writes itself for the rest of the run (the settings database with the
// journals SQLite may make next to it, the registry file, the log file, a
// disk or cartridge that a drive writes back), which no output may replace
// even where this run made it.
void NoteKeptFile(const std::filesystem::path& path);

// Tells that an output of this run has just put the file open on
// `descriptor` in place at `target`, replacing what `target` named before.
void NoteRunOutput(const std::filesystem::path& target, int descriptor);

// The noted input that `path` names (SameFile), empty when it names none.
std::filesystem::path FindRunInput(const std::filesystem::path& path);

// Whether `a` and `b` name one file. Files that exist are compared by
// identity, the device and inode of the file their links end at, so a
// symbolic link, a hard link or another spelling of the path all count; a
// path that names no file yet is compared by where a write would put it.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform
