#pragma once
// What the session recorders share. They run inside the host's frame loop: a
// library failure there (an allocation, mostly) must end the recorder's
// operation with a status and a log line, not unwind through the loop. They
// write beside the target and rename the file into place when it is complete
// (platform/TemporaryFile).
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "base/Status.h"

namespace recorder {

// Why a recording's file could not be made at `target`, when what is there
// may not be replaced: " (is not a regular file)" or " (is a folder)";
// empty otherwise.
inline std::string RefusedTargetText(const std::filesystem::path& target) {
  const std::string reason = utils::NonRegularFileReason(utils::WriteTarget(target));
  return reason.empty() ? std::string() : " (" + reason + ")";
}

// Why a recording's file could not be made at `target` (whose temporary
// file failed with `error`): what is there and may not be replaced, the
// folder or the name that stands in the way, else the system's reason; as
// " (the folder "nodir" does not exist)" and so on.
inline std::string CreateFailureText(const std::filesystem::path& target, int error) {
  const std::string refused = RefusedTargetText(target);
  if (!refused.empty()) return refused;
  std::string reason = utils::NewFileProblem(target);
  if (reason.empty()) reason = std::error_code(error, std::generic_category()).message();
  return " (" + reason + ")";
}

// Runs `operation` (returning Status); an exception becomes out_of_memory or
// error_saving_file, logged at level 2 as `tag` + `name` + ": " + the reason.
template <typename Operation>
Status Guarded(std::string_view tag, std::string_view name, Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    GlimmyLog::Instance().Log(2, std::string(tag) + std::string(name) + ": out of memory");
    return Status::out_of_memory;
  } catch (const std::exception& error) {
    GlimmyLog::Instance().Log(2, std::string(tag) + std::string(name) + ": " + error.what());
    return Status::error_saving_file;
  }
}

}  // namespace recorder
