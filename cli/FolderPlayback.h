#pragma once
// --playrzxfolder: plays every RZX recording under a folder as a regression
// run. Recordings are shared out among worker threads, each owning a machine
// host of its own that loads and plays a recording unthrottled, muted and
// without screen updates; the main thread hands out recordings, shows the
// workers' progress on a terminal and prints the summary: how many played,
// passed and failed, and each failed file with the SHA-1 of its bytes.
#include <cstddef>
#include <filesystem>

// `folder` names a folder, or a folder and a file-name pattern as its last
// component (an ECMAScript regular expression matched against whole names,
// ASCII letters in either case). `workers` 0 means one per hardware thread.
// True only when recordings were found and every one played to its end; an
// invalid pattern or a folder that cannot be walked is reported and false.
bool PlayRecordingFolder(const std::filesystem::path& folder, unsigned workers = 0);
