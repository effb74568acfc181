// SHA-1 digests of texts and files, and the file-name and file-system
// queries scripts use to build output names and check their inputs. None of
// them needs a machine; file-system failures are results, never errors.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/FileUtils.h"
#include "foundation/TextFormat.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/glim/ScriptPaths.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

namespace fs = std::filesystem;

// A path text as scripts give it, up to its first zero byte.
std::string_view PathText(lua_State* L, int index) {
  const std::string_view text = CheckText(L, index);
  return text.substr(0, text.find('\0'));
}

int Sha1Body(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  PushText(L, utils::SHA1ToHex(memview(text)));
  return 1;
}

int FileSha1Body(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  std::string digest;
  const std::filesystem::path path = ReadPathArgument(text);
  // A folder, a pipe or a device is a file that cannot be opened: not_found,
  // as for a missing file (a pipe is never opened: it would wait for a writer).
  const Status status = utils::GetFileSHA1(path, digest);
  PushStatus(L, status);
  if (status == Status::ok)
    PushText(L, digest);
  else
    lua_pushnil(L);
  return 2;
}

int FileSizeBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(PathArgument(text), error);
  lua_pushinteger(L, error ? -1 : static_cast<lua_Integer>(size));
  return 1;
}

int FileNameBody(lua_State* L) {
  PushText(L, scriptpaths::FileName(PathText(L, 1)));
  return 1;
}

int FileStemBody(lua_State* L) {
  PushText(L, scriptpaths::Stem(PathText(L, 1)));
  return 1;
}

int FileExtensionBody(lua_State* L) {
  PushText(L, scriptpaths::Extension(PathText(L, 1)));
  return 1;
}

int ReplaceExtensionBody(lua_State* L) {
  const std::string_view path = PathText(L, 1);
  const std::string_view extension = PathText(L, 2);
  PushText(L, scriptpaths::ReplaceExtension(path, extension));
  return 1;
}

int IsDirectoryBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  std::error_code error;
  lua_pushboolean(L, fs::is_directory(PathArgument(text), error));
  return 1;
}

int IsFileBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  std::error_code error;
  lua_pushboolean(L, fs::is_regular_file(PathArgument(text), error));
  return 1;
}

// Ends in a separator, as the temporary folder is reported where scripts
// were first written, so that a file name can simply follow it.
int TempFolderBody(lua_State* L) {
  std::error_code error;
  std::string folder = fs::temp_directory_path(error).string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  PushText(L, folder);
  return 1;
}

}  // namespace

int Sha1(lua_State* L) { return LuaFunction<Sha1Body>(L); }
int FileSha1(lua_State* L) { return LuaFunction<FileSha1Body>(L); }
int FileSize(lua_State* L) { return LuaFunction<FileSizeBody>(L); }
int FileName(lua_State* L) { return LuaFunction<FileNameBody>(L); }
int FileStem(lua_State* L) { return LuaFunction<FileStemBody>(L); }
int FileExtension(lua_State* L) { return LuaFunction<FileExtensionBody>(L); }
int ReplaceExtension(lua_State* L) { return LuaFunction<ReplaceExtensionBody>(L); }
int IsDirectory(lua_State* L) { return LuaFunction<IsDirectoryBody>(L); }
int IsFile(lua_State* L) { return LuaFunction<IsFileBody>(L); }
int TempFolder(lua_State* L) { return LuaFunction<TempFolderBody>(L); }

}  // namespace glim
