#pragma once
// How the screensaver's device objects tell the user that something failed:
// the application logs the text and shows it in a message box.
#include <cstdint>
#include <string>

class SaverErrorReport {
 public:
  virtual ~SaverErrorReport() = default;
  // The emulated screen's texture has no format the display can write.
  virtual void ReportUnknownTextureFormat() = 0;
  // A device call failed with `code`.
  virtual void ReportErrorCode(const std::string& text, std::uint32_t code) = 0;
};
