#pragma once
// A program that writes to a named pipe, as `echo hi > pipe` does: its open
// waits until somebody opens the pipe for reading. A reader that refuses a
// pipe must never open it: opened even for a moment, it lets the writer go
// on, which then dies of SIGPIPE or writes into a pipe nobody reads, and its
// text is lost. A watch on the pipe sees every open as it happens, so that a
// test can tell whether the reader under test opened it.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

class WaitingWriter {
 public:
  // Makes the pipe at `pipe` (which must not exist) and starts the writer
  // of "hi\n" on it; returns once the writer waits in its open.
  explicit WaitingWriter(std::filesystem::path pipe);
  // A writer that is still there is killed and reaped.
  ~WaitingWriter();
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;

  // False when the pipe or the writer could not be set up, or the writer
  // did not come to wait in its open within a minute.
  bool Ready() const { return watch_ >= 0 && pid_ > 0; }
  // Whether anybody has opened the pipe since the writer began.
  bool WasOpened();
  // Opens the pipe as a reader of the user's would, takes what the writer
  // wrote and waits for its end: the text read (empty when the writer was
  // gone already), `end` as "exit 0", "signal 13" and so on.
  std::string Collect(std::string& end);

 private:
  std::filesystem::path pipe_;
  int watch_ = -1;
  pid_t pid_ = -1;
};

}  // namespace testsupport
