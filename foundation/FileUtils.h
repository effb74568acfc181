#pragma once
// Whole-file loading, the SHA-1 of a file, the canonical form of a path and
// the process-wide stamp counter for loaded media.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace utils {

// Reads the whole file into `out`. `limit` 0 means no limit. With `truncate`
// on, a file longer than `limit` yields its first `limit` bytes; otherwise it
// gives too_big and `out` is not touched. not_found when the path cannot be
// opened or is no regular file; incomplete when fewer bytes could be read than
// the file held (out then keeps the full size).
Status LoadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t limit, bool truncate);

// Where a write to `path` belongs: when `path` is a symbolic link, the file
// the chain of links ends at (which need not exist yet), so that the link
// stays a link and its target gets the new content; otherwise `path`.
std::filesystem::path WriteTarget(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path` (of WriteTarget(path)): into a
// new temporary file beside it (platform/TemporaryFile), flushed to disk, then
// renamed over it. A file already there is replaced only by a complete new
// one; after any failure it is untouched and no temporary file remains, and
// a kill at any moment leaves none that the next run writing in that folder
// does not remove. not_a_file when the target is a pipe or a device node: it
// is never replaced (a folder fails at the rename).
// error_opening_file when the temporary file cannot be created (a missing
// folder, no permission); error_saving_file when writing, flushing or the
// rename fails.
Status WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// Why `path` cannot be read, in a user's words: "is a folder", "is not a
// regular file", "permission denied", "too many levels of symbolic links",
// "does not exist" and so on; empty when it can be read.
std::string UnreadableFileReason(const std::filesystem::path& path);

// The text that explains a failed load of the file at `path`: what is wrong
// with the file itself when it cannot be read (a folder, a pipe, a link loop,
// no permission), which a status such as "Not found" would hide; otherwise
// the status text.
std::string LoadFailureText(const std::filesystem::path& path, Status status);
// The same for a load that had a size limit of `limit` bytes: too_big
// becomes "larger than the 32 MiB limit" (or "... the 65536-byte limit").
std::string LoadFailureText(const std::filesystem::path& path, Status status, std::size_t limit);

// Whether `file` lies below `folder`: `folder`'s elements begin `file`'s,
// and `file` has more. Both absolute and with links resolved, so that ".."
// and links cannot lead out.
bool IsBelowFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

// "is a folder" or "is not a regular file" when `path` names something that
// exists but is no regular file (after links); empty otherwise, a missing
// file included. For readers that open files themselves (the Lua library).
std::string NonRegularFileReason(const std::filesystem::path& path);
// The same words as a literal (null for none), for a caller that must not
// allocate: Lua's loaders, between calls of the Lua library that may raise.
const char* NonRegularFileReasonText(const char* path) noexcept;

// `status` from LoadFile for `path`, made precise for a caller that answers
// with a Status alone: not_a_file instead of not_found when `path` names a
// pipe, a device node or a folder, as the loaders report them.
Status ReadFailureStatus(const std::filesystem::path& path, Status status);

// Why no new file can be made at `path` (at WriteTarget(path)), in a user's
// words, when its folder or its name stands in the way: "the folder "x" does
// not exist", "the folder "x" is read-only", "no file name given", "the name
// is longer than 255 bytes", "the path is longer than 4095 bytes"; empty
// otherwise. What is at `path` itself (NonRegularFileReason) is the caller's
// to say.
std::string NewFileProblem(const std::filesystem::path& path);

// The text that explains a failed write to `path`: "is a folder" or "is not a
// regular file" when what is there may not be replaced (after links); for a
// file that could not be made or written (error_opening_file,
// error_saving_file), the folder or the name that stands in the way
// (NewFileProblem) when there is one; else the status text.
std::string WriteFailureText(const std::filesystem::path& path, Status status);

// The SHA-1 of the file's bytes as 40 lower-case hex digits (SHA1ToHex). On
// not_found or incomplete `sha1` is left as it was.
Status GetFileSHA1(const std::filesystem::path& path, std::string& sha1);

// Replaces `path` by its absolute form with "." and ".." and every symbolic
// link resolved. False, with `path` unchanged, when the file does not exist or
// cannot be reached. Never throws.
bool NormalisePath(std::filesystem::path& path);

// 1, 2, 3 ... across every thread of the process: a stamp that tells one
// loaded medium from the next.
std::uint32_t NextChangeCounter();

}  // namespace utils
