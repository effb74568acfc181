#pragma once
// One zip archive opened for reading through minizip's unzip interface. The
// loaders step through the members with this class's forms of minizip's calls
// (GoToFirstFile for unzGoToFirstFile, and so on); it opens and closes the
// archive and reads the current member's directory record.
//
// minizip is opened at the first archive instead of being linked (most runs
// read none): without it no archive opens, `handle` stays null and the log
// says why once.
#include <minizip/unzip.h>

#include <filesystem>
#include <string>

class CZip {
 public:
  // Opens the archive for reading; `handle` stays null when that fails.
  explicit CZip(const std::filesystem::path& archivePath);
  virtual ~CZip();
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;

  // Closes the current member and the archive; safe to call again.
  void Close();

  // Reads the central-directory record of the current member into `info` and
  // `name`. minizip's error code: 0 on success, UNZ_PARAMERROR when the archive
  // is not open; on an error `name` is emptied.
  int ReadCurrentFileInfo();

  // minizip's steps through the members on this archive, with its results;
  // UNZ_PARAMERROR when the archive is not open.
  int GoToFirstFile();
  int GoToNextFile();
  int OpenCurrentFile();
  // Bytes read into `buffer` (at most `size`), 0 at the end, or an error below 0.
  int ReadCurrentFile(void* buffer, unsigned size);
  int CloseCurrentFile();

  // True when the path's extension is ".zip" in any letter case.
  static bool IsZipFile(const std::filesystem::path& path);

  // Sizes stay 64-bit: a zip64 member of more than 4 GiB must never pass for
  // a small one when it is checked against a load limit.
  unz_file_info64 info{};
  unzFile handle = nullptr;
  // The current member's name as UTF-8, exactly as stored (separators included).
  std::string name;
  // Set only while the archive is open.
  std::filesystem::path archivePath;
};
