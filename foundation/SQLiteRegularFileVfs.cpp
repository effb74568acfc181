#include "foundation/SQLiteRegularFileVfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "foundation/FileUtils.h"

namespace {

constexpr const char* kVfsName = "glimmerbox-regular-files";
// The name the system's VFS gives the shared-memory index of a database in
// WAL mode; it opens that file itself, inside xShmMap, not through xOpen.
constexpr const char* kShmSuffix = "-shm";

thread_local std::optional<SQLiteRegularFileVfs::Refusal> pendingRefusal;
// Open NoNewFiles scopes on this thread.
thread_local int noNewFilesDepth = 0;

// Whether opening `path` with O_CREAT would make a file there (a link that
// leads nowhere counts: the open would make the file it names).
bool WouldMake(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Whether `path` may be handed to the system's VFS: anything but an existing
// file that is no regular file (after links, as open follows them). A
// refusal is remembered for TakeRefusal (the first one only, which is what
// the failing call is about).
bool Admits(const std::string& path) {
  const std::string reason = utils::NonRegularFileReason(path);
  if (reason.empty()) return true;
  if (!pendingRefusal) pendingRefusal = SQLiteRegularFileVfs::Refusal{path, reason};
  return false;
}

// An open file: ours, followed by the system's, in the space SQLite gives
// (szOsFile covers both).
struct GuardedFile {
  sqlite3_file base;
  // The database's name, for the shared-memory index beside it; SQLite keeps
  // the text alive until the file is closed. Null for a nameless file.
  const char* name;
  // Whether the index has been looked at since it was last unmapped.
  bool shmAdmitted;

  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + RealOffset()); }
  static constexpr std::size_t RealOffset() {
    return (sizeof(GuardedFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
  }
};

sqlite3_file* RealFile(sqlite3_file* file) { return reinterpret_cast<GuardedFile*>(file)->Real(); }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return RealFile(file)->pMethods; }

int Close(sqlite3_file* file) { return RealMethods(file)->xClose(RealFile(file)); }
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return RealMethods(file)->xRead(RealFile(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return RealMethods(file)->xWrite(RealFile(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { return RealMethods(file)->xTruncate(RealFile(file), size); }
int Sync(sqlite3_file* file, int flags) { return RealMethods(file)->xSync(RealFile(file), flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return RealMethods(file)->xFileSize(RealFile(file), size); }
int Lock(sqlite3_file* file, int level) { return RealMethods(file)->xLock(RealFile(file), level); }
int Unlock(sqlite3_file* file, int level) { return RealMethods(file)->xUnlock(RealFile(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealMethods(file)->xCheckReservedLock(RealFile(file), out);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
  return RealMethods(file)->xFileControl(RealFile(file), op, argument);
}
int SectorSize(sqlite3_file* file) { return RealMethods(file)->xSectorSize(RealFile(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return RealMethods(file)->xDeviceCharacteristics(RealFile(file)); }
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  auto* guarded = reinterpret_cast<GuardedFile*>(file);
  if (!guarded->shmAdmitted && guarded->name != nullptr) {
    const std::string shm = std::string(guarded->name) + kShmSuffix;
    if (!Admits(shm) || (noNewFilesDepth > 0 && WouldMake(shm))) return SQLITE_CANTOPEN;
    guarded->shmAdmitted = true;
  }
  return RealMethods(file)->xShmMap(RealFile(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealMethods(file)->xShmLock(RealFile(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { RealMethods(file)->xShmBarrier(RealFile(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  reinterpret_cast<GuardedFile*>(file)->shmAdmitted = false;
  return RealMethods(file)->xShmUnmap(RealFile(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealMethods(file)->xFetch(RealFile(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return RealMethods(file)->xUnfetch(RealFile(file), offset, pointer);
}

// One table per version of the methods the system's file offers, so that
// SQLite sees the same abilities (shared memory from 2, mapping from 3).
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
  return {version,
          Close,
          Read,
          Write,
          Truncate,
          Sync,
          FileSize,
          Lock,
          Unlock,
          CheckReservedLock,
          FileControl,
          SectorSize,
          DeviceCharacteristics,
          version >= 2 ? ShmMap : nullptr,
          version >= 2 ? ShmLock : nullptr,
          version >= 2 ? ShmBarrier : nullptr,
          version >= 2 ? ShmUnmap : nullptr,
          version >= 3 ? Fetch : nullptr,
          version >= 3 ? Unfetch : nullptr};
}
constexpr sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* guarded = new (file) GuardedFile{};
  guarded->base.pMethods = nullptr;
  if (name != nullptr && !Admits(name)) return SQLITE_CANTOPEN;
  if (noNewFilesDepth > 0 && name != nullptr && (flags & SQLITE_OPEN_CREATE) != 0 && WouldMake(name))
    return SQLITE_CANTOPEN;
  sqlite3_file* real = guarded->Real();
  const int rc = Real(vfs)->xOpen(Real(vfs), name, real, flags, outFlags);
  if (rc != SQLITE_OK || real->pMethods == nullptr) return rc;
  // A pipe put in the file's place since it was looked at is refused too,
  // though its writer may have been let in by then.
  if (name != nullptr && !Admits(name)) {
    real->pMethods->xClose(real);
    return SQLITE_CANTOPEN;
  }
  guarded->name = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? name : nullptr;
  const int version = real->pMethods->iVersion < 1 ? 1 : real->pMethods->iVersion > 3 ? 3 : real->pMethods->iVersion;
  guarded->base.pMethods = &kMethods[version - 1];
  return SQLITE_OK;
}

// SQLite deletes a write-ahead log it finds beside an empty database, and a
// journal it has played back: never a pipe or a device that stands there,
// and nothing under NoNewFiles.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
  if (noNewFilesDepth > 0 || (name != nullptr && !Admits(name))) return SQLITE_IOERR_DELETE;
  return Real(vfs)->xDelete(Real(vfs), name, syncDirectory);
}

// SQLite asks whether a journal or a log is there before it opens one: a
// pipe there fails the question, so that the database is not used at all.
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  if (name != nullptr && !Admits(name)) {
    *out = 0;
    return SQLITE_IOERR_ACCESS;
  }
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Real(vfs)->xDlError(Real(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return Real(vfs)->xDlSym(Real(vfs), library, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* library) { Real(vfs)->xDlClose(Real(vfs), library); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) { return Real(vfs)->xRandomness(Real(vfs), size, out); }
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Real(vfs)->xSleep(Real(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) { return Real(vfs)->xGetLastError(Real(vfs), size, out); }
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) { return Real(vfs)->xCurrentTimeInt64(Real(vfs), out); }
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Real(vfs)->xSetSystemCall(Real(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Real(vfs)->xGetSystemCall(Real(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xNextSystemCall(Real(vfs), name); }

const char* Register() {
  sqlite3_vfs* real = sqlite3_vfs_find("unix");
  // Every call this VFS forwards must be there (the system's VFS has them all).
  if (real == nullptr || real->iVersion < 3 || real->xCurrentTimeInt64 == nullptr) return nullptr;
  static sqlite3_vfs vfs{};
  vfs.iVersion = 3;
  vfs.szOsFile = static_cast<int>(GuardedFile::RealOffset()) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = kVfsName;
  vfs.pAppData = real;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  vfs.xSetSystemCall = SetSystemCall;
  vfs.xGetSystemCall = GetSystemCall;
  vfs.xNextSystemCall = NextSystemCall;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return kVfsName;
}

}  // namespace

const char* SQLiteRegularFileVfs::Name() {
  static const char* const name = Register();
  return name;
}

std::optional<SQLiteRegularFileVfs::Refusal> SQLiteRegularFileVfs::TakeRefusal() {
  std::optional<Refusal> refusal = std::move(pendingRefusal);
  pendingRefusal.reset();
  return refusal;
}

SQLiteRegularFileVfs::NoNewFiles::NoNewFiles() { ++noNewFilesDepth; }

SQLiteRegularFileVfs::NoNewFiles::~NoNewFiles() { --noNewFilesDepth; }
