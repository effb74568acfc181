// The run's inputs, and the check that keeps every output of the run (the
// command line's and the scripts' alike) off them.
#include <algorithm>
#include <system_error>

#include "foundation/DataSource.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "platform/Text.h"

namespace {

// Both name one existing file: a link, a second name or another spelling.
bool SameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

void MachineHost::NoteRunInput(const std::filesystem::path& path) {
  if (path.empty()) return;
  const bool known = std::any_of(runInputs_.begin(), runInputs_.end(),
                                 [&path](const std::filesystem::path& input) { return input == path; });
  if (!known) runInputs_.push_back(path);
}

void MachineHost::NoteLoadedSource(const DataSource& source) {
  // A load that fails may still have read the file (and run a script).
  if (source.kind == DataSource::Kind::file || source.kind == DataSource::Kind::zip_member) NoteRunInput(source.path);
}

void MachineHost::NoteLoadedSnapshot(const DataSource& source, Status status) {
  if (status == Status::ok && lastFileClass_ == FileClass::snapshot && source.kind == DataSource::Kind::file)
    loadedSnapshot_ = source.path;
}

Status MachineHost::CheckOutputPath(const std::filesystem::path& output, const std::string& what,
                                    const std::filesystem::path& replaceable) {
  if (output.empty()) return Status::ok;
  if (!replaceable.empty() && SameExistingFile(output, replaceable)) return Status::ok;
  const bool input = std::any_of(runInputs_.begin(), runInputs_.end(), [&output](const std::filesystem::path& path) {
    return SameExistingFile(output, path);
  });
  if (!input) return Status::ok;
  ++refusedOutputs_;
  hostlog::Log(2, "Unable to " + what + ": \"" + platform::PathToUtf8(output) +
                      "\" is an input of this run and is never replaced by an output");
  return Status::prohibited;
}
