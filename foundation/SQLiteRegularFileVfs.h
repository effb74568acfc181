#pragma once
// The files of the program database are opened by SQLite itself: the
// database, its rollback journal, its write-ahead log and the shared-memory
// index beside it. This VFS wraps the system's own ("unix") and looks at
// every one of them before SQLite opens, tests or deletes it: a pipe, a
// device or a folder there is refused and never opened. The open of a pipe
// would let a program waiting to write to it go on (to die of SIGPIPE, its
// text lost), and the open of a device may act on the device.
#include <optional>
#include <string>

class SQLiteRegularFileVfs {
 public:
  // A file that was refused, and why ("is a folder", "is not a regular file").
  struct Refusal {
    std::string path;
    std::string reason;
  };

  // The name to give sqlite3_open_v2; registers the VFS on the first call
  // (which starts SQLite: the program's sqlite3_config calls come first).
  // Null when the system's VFS is missing, and SQLite then uses its default.
  static const char* Name();

  // The first file refused on this thread since the last call, which
  // forgets it. SQLite reports a refusal only as a failed call (it cannot
  // open the file); this says which file it was.
  static std::optional<Refusal> TakeRefusal();

  // While one lives on this thread, SQLite makes and removes no file through
  // this VFS: an open that would make a file fails (SQLITE_CANTOPEN), as does
  // the mapping of a shared-memory index that is not there, and a delete
  // fails. For reads that must leave the folder as they found them; such a
  // read also asks for the index with "readonly_shm=1", so that one that is
  // there is only read.
  class NoNewFiles {
   public:
    NoNewFiles();
    ~NoNewFiles();
    NoNewFiles(const NoNewFiles&) = delete;
    NoNewFiles& operator=(const NoNewFiles&) = delete;
  };
};
