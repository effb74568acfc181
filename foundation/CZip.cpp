#include "foundation/CZip.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/DynamicLibrary.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

namespace {

GLIMMERBOX_DLOPEN_NOTE("zip", "Reading zip archives", GLIMMERBOX_MINIZIP_SONAME);

// The unzip calls this class makes, typed by minizip's header.
struct MinizipFunctions {
  decltype(&unzOpen2_64) open = nullptr;
  decltype(&unzClose) close = nullptr;
  decltype(&unzGetCurrentFileInfo64) fileInfo = nullptr;
  decltype(&unzGoToFirstFile) goToFirst = nullptr;
  decltype(&unzGoToNextFile) goToNext = nullptr;
  decltype(&unzOpenCurrentFile) openCurrent = nullptr;
  decltype(&unzReadCurrentFile) readCurrent = nullptr;
  decltype(&unzCloseCurrentFile) closeCurrent = nullptr;
};

// Null when the library or one of its calls is missing.
const MinizipFunctions* Minizip() {
  return BindOnce<MinizipFunctions>(
      GLIMMERBOX_MINIZIP_SONAME, "Reading zip archives", [](DynamicLibrary& library, MinizipFunctions& calls) {
        return library.Bind(calls.open, "unzOpen2_64") && library.Bind(calls.close, "unzClose") &&
               library.Bind(calls.fileInfo, "unzGetCurrentFileInfo64") &&
               library.Bind(calls.goToFirst, "unzGoToFirstFile") && library.Bind(calls.goToNext, "unzGoToNextFile") &&
               library.Bind(calls.openCurrent, "unzOpenCurrentFile") &&
               library.Bind(calls.readCurrent, "unzReadCurrentFile") &&
               library.Bind(calls.closeCurrent, "unzCloseCurrentFile");
      });
}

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

// The archive read through stdio, with the file's size known: minizip reads a
// byte at a time, and a record whose lengths point past the end makes it read
// there thousands of times. Each such read would cost a system call through
// stdio; here a read at or past the end returns nothing at once.
struct ArchiveFile {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  bool failed = false;
};

voidpf ZCALLBACK OpenArchive(voidpf, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  // A pipe or a device given as an archive would block the open or never end.
  const int fd = platform::OpenRegularFileForReading(static_cast<const char*>(filename));
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (::fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return nullptr;
  }
  const off_t size = ::ftello(file);
  if (size < 0 || ::fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return new ArchiveFile{file, static_cast<std::uint64_t>(size), 0, false};
}

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void* buffer, uLong size) {
  auto& archive = *static_cast<ArchiveFile*>(stream);
  if (archive.position >= archive.size) return 0;
  const std::uint64_t wanted = std::min<std::uint64_t>(size, archive.size - archive.position);
  const std::size_t read = std::fread(buffer, 1, static_cast<std::size_t>(wanted), archive.file);
  archive.position += read;
  if (read < wanted) archive.failed = true;
  return static_cast<uLong>(read);
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position; }

long ZCALLBACK SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& archive = *static_cast<ArchiveFile*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = archive.position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = archive.size; break;
    default: return -1;
  }
  if (offset > UINT64_MAX - base) return -1;
  const std::uint64_t target = base + offset;
  // Past the end there is nothing to read: the position is kept without
  // moving the stream, and the next read returns nothing.
  if (target < archive.size && ::fseeko(archive.file, static_cast<off_t>(target), SEEK_SET) != 0) return -1;
  archive.position = target;
  return 0;
}

int ZCALLBACK CloseArchive(voidpf, voidpf stream) {
  auto* archive = static_cast<ArchiveFile*>(stream);
  const int result = std::fclose(archive->file);
  delete archive;
  return result;
}

int ZCALLBACK ArchiveError(voidpf, voidpf stream) {
  const auto& archive = *static_cast<ArchiveFile*>(stream);
  return archive.failed || std::ferror(archive.file) ? 1 : 0;
}

}  // namespace

CZip::CZip(const std::filesystem::path& path) {
  const MinizipFunctions* minizip = Minizip();
  if (minizip == nullptr) return;
  zlib_filefunc64_def files{};
  files.zopen64_file = OpenArchive;
  files.zread_file = ReadArchive;
  files.zwrite_file = WriteArchive;
  files.ztell64_file = TellArchive;
  files.zseek64_file = SeekArchive;
  files.zclose_file = CloseArchive;
  files.zerror_file = ArchiveError;
  handle = minizip->open(path.c_str(), &files);
  if (handle) archivePath = path;
}

CZip::~CZip() { Close(); }

void CZip::Close() {
  if (handle) {
    Minizip()->closeCurrent(handle);  // harmless when no member is open
    Minizip()->close(handle);
    handle = nullptr;
  }
  archivePath.clear();
}

int CZip::ReadCurrentFileInfo() {
  name.clear();
  if (!handle) return UNZ_PARAMERROR;
  unz_file_info64 record{};
  // First the record alone for the name's length (up to 65535), then the name.
  int result = Minizip()->fileInfo(handle, &record, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  std::vector<char> raw(record.size_filename + 1, '\0');
  result = Minizip()->fileInfo(handle, &record, raw.data(), raw.size(), nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  info = record;
  name = NameToUtf8(std::string(raw.data(), record.size_filename), record.flag);
  return UNZ_OK;
}

// A handle exists only when minizip was opened.
int CZip::GoToFirstFile() { return handle ? Minizip()->goToFirst(handle) : UNZ_PARAMERROR; }
int CZip::GoToNextFile() { return handle ? Minizip()->goToNext(handle) : UNZ_PARAMERROR; }
int CZip::OpenCurrentFile() { return handle ? Minizip()->openCurrent(handle) : UNZ_PARAMERROR; }
int CZip::ReadCurrentFile(void* buffer, unsigned size) {
  return handle ? Minizip()->readCurrent(handle, buffer, size) : UNZ_PARAMERROR;
}
int CZip::CloseCurrentFile() { return handle ? Minizip()->closeCurrent(handle) : UNZ_PARAMERROR; }

bool CZip::IsZipFile(const std::filesystem::path& path) {
  return platform::EqualsIgnoreCaseAscii(platform::PathToUtf8(path.extension()), ".zip");
}
