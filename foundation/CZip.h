#pragma once
// One zip archive opened for reading through minizip's unzip interface. The
// loaders step through the members with minizip's own calls (unzGoToFirstFile,
// unzGoToNextFile, unzOpenCurrentFile, unzReadCurrentFile,
// unzCloseCurrentFile) on `handle`; this class opens and closes the archive
// and reads the current member's directory record.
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
