#pragma once
// The Lua C functions behind the glim names, grouped by their source file.
#include <lua.hpp>

namespace glim {

// GlimScriptControl.cpp: pacing, tables, file types, the archive, recent lists.
int Sleep(lua_State* L);
int StillHere(lua_State* L);
int TableSize(lua_State* L);
int GetFileType(lua_State* L);
int GetFileClass(lua_State* L);
int GetFileClassStr(lua_State* L);
int IsSupportedFilename(lua_State* L);
int LoadFromArchive(lua_State* L);
int PathFromArchive(lua_State* L);
int FilesInArchive(lua_State* L);
int FindInArchive(lua_State* L);
int GetRecent(lua_State* L);
int GetRecentCount(lua_State* L);

// GlimHostFunctions.cpp: messages, evaluation, loading, saving, folders.
int Dofile(lua_State* L);
int Load(lua_State* L);
int LoadAs(lua_State* L);
int ReadAs(lua_State* L);
int GetAttemptedLoadFileClass(lua_State* L);
int Save(lua_State* L);
int SaveGif(lua_State* L);
int GetSnapshotsFolder(lua_State* L);
int GetBaseFolder(lua_State* L);
int GetNumFramesExecuted(lua_State* L);
int GetReleaseVersion(lua_State* L);
int GetReleaseManifest(lua_State* L);
int IsDebugBuild(lua_State* L);
int StopScript(lua_State* L);
int AddMessageForUser(lua_State* L);
int FlushUserMessages(lua_State* L);
int DeleteUserMessages(lua_State* L);
int EnableSysvarSymbols(lua_State* L);
int Eval(lua_State* L);
int EvalToStr(lua_State* L);
int StatusStr(lua_State* L);
int RelativeToScript(lua_State* L);
int Log(lua_State* L);
int LoadFileData(lua_State* L);

// GlimPathFunctions.cpp: digests and file names.
int Sha1(lua_State* L);
int FileSha1(lua_State* L);
int FileSize(lua_State* L);
int FileName(lua_State* L);
int FileStem(lua_State* L);
int FileExtension(lua_State* L);
int ReplaceExtension(lua_State* L);
int IsDirectory(lua_State* L);
int IsFile(lua_State* L);
int TempFolder(lua_State* L);

// GlimMachineFunctions.cpp: the disassembler and the playback query.
int Disassemble(lua_State* L);
int IsPlayingRecording(lua_State* L);

}  // namespace glim
