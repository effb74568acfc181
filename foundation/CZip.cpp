#include "foundation/CZip.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/Text.h"

namespace {

// General-purpose flag bit 11: the name is stored as UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x800;

// The bytes converted from one iconv encoding to UTF-8; false when the
// encoding is unknown or the bytes are not valid in it.
bool ConvertToUtf8(const char* encoding, const std::string& bytes, std::string& out) {
  const iconv_t converter = ::iconv_open("UTF-8", encoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // A CP437 byte becomes at most three UTF-8 bytes.
  std::string buffer(bytes.size() * 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = buffer.data();
  std::size_t toLeft = buffer.size();
  const bool done = ::iconv(converter, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
  ::iconv_close(converter);
  if (!done) return false;
  buffer.resize(buffer.size() - toLeft);
  out = std::move(buffer);
  return true;
}

// Zip names without the UTF-8 flag are in the DOS code page 437 by the format's
// rules, but many tools store UTF-8 without setting the flag; a name that is
// valid UTF-8 is taken as such, anything else is read as code page 437.
std::string NameToUtf8(const std::string& raw, unsigned long flags) {
  if (flags & kUtf8NameFlag) return raw;
  std::string text;
  if (ConvertToUtf8("UTF-8", raw, text)) return text;
  if (ConvertToUtf8("IBM437", raw, text)) return text;
  return raw;
}

}  // namespace

CZip::CZip(const std::filesystem::path& path) {
  zlib_filefunc64_def files;
  fill_fopen64_filefunc(&files);  // plain stdio, opened for reading only
  handle = unzOpen2_64(path.c_str(), &files);
  if (handle) archivePath = path;
}

CZip::~CZip() { Close(); }

void CZip::Close() {
  if (handle) {
    unzCloseCurrentFile(handle);  // harmless when no member is open
    unzClose(handle);
    handle = nullptr;
  }
  archivePath.clear();
}

int CZip::ReadCurrentFileInfo() {
  name.clear();
  if (!handle) return UNZ_PARAMERROR;
  unz_file_info64 record{};
  // First the record alone for the name's length (up to 65535), then the name.
  int result = unzGetCurrentFileInfo64(handle, &record, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  std::vector<char> raw(record.size_filename + 1, '\0');
  result = unzGetCurrentFileInfo64(handle, &record, raw.data(), raw.size(), nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  info = record;
  name = NameToUtf8(std::string(raw.data(), record.size_filename), record.flag);
  return UNZ_OK;
}

bool CZip::IsZipFile(const std::filesystem::path& path) {
  return platform::EqualsIgnoreCaseAscii(platform::PathToUtf8(path.extension()), ".zip");
}
