#pragma once
// The one temporary-file rule of every writer that writes a whole file beside
// its target and renames it into place when complete.
//
// Every temporary file made here stays on a list until it is moved into place
// or removed through this header, so that a program stopped by a signal can
// remove the ones still being written (RemoveTemporariesInProgress) and leave
// no half-written file behind.
#include <filesystem>
#include <system_error>

namespace platform {

// Where a write to `path` belongs: when `path` is a symbolic link, the file
// the chain of links ends at (which need not exist yet), so that the link
// stays a link and its target gets the new content; otherwise `path`.
std::filesystem::path WriteTarget(const std::filesystem::path& path);

// A new file made by mkstemp in the target's folder, named
// ".glimmerbox-XXXXXX.part" whatever the target is called: a target name of
// any valid length can be written, two writers never share a file, and one
// left by a killed run is plainly ours, never a user's file. Its permission
// bits are the existing target's (0600 stays 0600), or those a new file gets
// under the umask. Returns the open descriptor and sets `temporary`; -1 when
// it cannot be made, or (errno EINVAL) when `target` exists and is neither a
// regular file nor a folder (a pipe, a device node), which no write may
// replace. `target` should come from WriteTarget.
int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary);

// Renames a complete temporary file over its target and takes it off the
// list; `error` is set when the rename failed (the file is then still listed
// and the caller removes it).
void MoveTemporaryIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                            std::error_code& error);

// Removes a temporary file that will not be completed and takes it off the list.
void RemoveTemporary(const std::filesystem::path& temporary);

// Unlinks every listed temporary file. Async-signal-safe: meant for a signal
// handler that ends the program at once.
void RemoveTemporariesInProgress() noexcept;

}  // namespace platform
