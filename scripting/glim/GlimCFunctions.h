#pragma once
// The Lua C functions behind the glim names, grouped by their source file.
#include <lua.hpp>

#include <string_view>
#include <vector>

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

// GlimAssemblerFunctions.cpp: the host's assembler.
int Assemble(lua_State* L);
int AssembleFile(lua_State* L);
int GetAssemblerStats(lua_State* L);
int AssemblerEval(lua_State* L);

// GlimMachineFunctions.cpp: the disassembler and the playback query.
int Disassemble(lua_State* L);
int IsPlayingRecording(lua_State* L);

// GlimPeripheralFunctions.cpp: machines, devices and their features, input profiles.
int ResetMachine(lua_State* L);
int CreateMachine(lua_State* L);
int AttachPeripheral(lua_State* L);
int DetachPeripheral(lua_State* L);
int IsPeripheralAttached(lua_State* L);
int GetAttachedPeripherals(lua_State* L);
int PeripheralName(lua_State* L);
int PeripheralFeatureName(lua_State* L);
int GetPeripheralFeatures(lua_State* L);
int QueryPeripheralFeature(lua_State* L);
int QueryPeripheralFeatureState(lua_State* L);
int SetPeripheralFeatureState(lua_State* L);
int DefaultProfileName(lua_State* L);
int DumpProfiles(lua_State* L);
int SetProfile(lua_State* L);
int SetProfileJoystick(lua_State* L);
int JoystickName(lua_State* L);

// GlimMemoryFunctions.cpp: pages, full addresses, peek and poke, RAM, state.
int GetROMPages(lua_State* L);
int GetRAMPages(lua_State* L);
int GetROMName(lua_State* L);
int GetRAMName(lua_State* L);
int Sha1FromMemory(lua_State* L);
int GetMachineState(lua_State* L);
int GetMachineModel(lua_State* L);
int Sysvar(lua_State* L);
int IsSystemErrorCode(lua_State* L);
int SystemErrorStr(lua_State* L);
int GetFullAddressFromStr(lua_State* L);
int GetFullAddress(lua_State* L);
int GetFullAddressStr(lua_State* L);
int Peek(lua_State* L);
int PeekA(lua_State* L);
int Poke(lua_State* L);
int PokeA(lua_State* L);
int ClearRAM(lua_State* L);
int RandomiseRAM(lua_State* L);

// GlimBreakpointFunctions.cpp: breakpoint tables and queries.
int AddBreakpoint(lua_State* L);
int AmendBreakpoint(lua_State* L);
int DeleteAllBreakpoints(lua_State* L);
int DeleteBreakpoint(lua_State* L);
int EnableBreakpoint(lua_State* L);
int IsBreakpoint(lua_State* L);
int GetBreakpointIds(lua_State* L);
int GetBreakpoint(lua_State* L);
int GetAllBreakpoints(lua_State* L);
int GetLastBreakpointHit(lua_State* L);

// GlimRunControl.cpp: throttle, pause, speed and the tape deck.
int Throttle(lua_State* L);
int Pause(lua_State* L);
int IsPaused(lua_State* L);
int GetSpeed(lua_State* L);
int SetSpeed(lua_State* L);
int TapePlayFromBlock(lua_State* L);
int TapeIsCodeLoader(lua_State* L);
int EjectTape(lua_State* L);
int IsTapePresent(lua_State* L);

// GlimProcessorFunctions.cpp: registers, T-states, recordings, text utilities.
int GetZ80Register(lua_State* L);
int SetZ80Register(lua_State* L);
int GetFrameTStates(lua_State* L);
int GetTotalTStates(lua_State* L);
int GetExecutionState(lua_State* L);
int GetExecutionStateStr(lua_State* L);
int DidRecordingPlaySuccessfully(lua_State* L);
int LineCount(lua_State* L);
int CompareLines(lua_State* L);
int CompressBASICLines(lua_State* L);
int SpectrumScreenAddress(lua_State* L);
int DateAs10DigitString(lua_State* L);
int GetScreenAsText(lua_State* L);
int SaveScreenAsText(lua_State* L);
// The register names get_z80_register and set_z80_register take, in table order.
std::vector<std::string_view> Z80RegisterNames();

// GlimRecordingFunctions.cpp: the RZX input recording.
int IsRecordingRZX(lua_State* L);
int StartRecordingRZX(lua_State* L);
int StopRecordingRZX(lua_State* L);
int ResumeRZXRecording(lua_State* L);
int AddRZXRollback(lua_State* L);
int RollbackRZXRecording(lua_State* L);
int GetNumRZXRollbacks(lua_State* L);
int SaveRZXRecording(lua_State* L);
int DeleteRZXRecording(lua_State* L);

// GlimBasicFunctions.cpp: BASIC listings and text, keyboard assistance.
int GetBASICProgram(lua_State* L);
int GetBASICProgramsFromTape(lua_State* L);
int TokeniseIntoBASIC(lua_State* L);
int ExpandBASICCommand(lua_State* L);
int IsSystemReadyForKeyboardAssist(lua_State* L);
int KeyboardAssist(lua_State* L);
int KeyboardAssistSelectSystemMenu(lua_State* L);
int IsKeyboardAssistActive(lua_State* L);

// GlimMicrodriveFunctions.cpp: the Interface 1's Microdrive units.
int CreateMdrvCart(lua_State* L);
int SaveMdrvCartAs(lua_State* L);
int SaveMdrvCart(lua_State* L);
int GetBASICProgramsFromMdrv(lua_State* L);
int IsMdrvUnitPresent(lua_State* L);
int IsMdrvCartInserted(lua_State* L);
int IsMdrvCartModified(lua_State* L);
int InsertMdrvCart(lua_State* L);
int GetMdrvCartImagePath(lua_State* L);
int EjectMdrvCart(lua_State* L);
int CheckMdrvCart(lua_State* L);
int GetMdrvCartName(lua_State* L);
int ReadMdrvCartFile(lua_State* L);
int MdrvCat(lua_State* L);
int GetActiveMdrv(lua_State* L);

// GlimSpoolFunctions.cpp: spooling BASIC lines.
int GetLastSpoolResult(lua_State* L);
int IsSpooling(lua_State* L);
int MaySpool(lua_State* L);
int Spool(lua_State* L);
int StopSpooling(lua_State* L);
int IsReadyToSpoolLine(lua_State* L);

// GlimMediaRecordingFunctions.cpp: GIF and WAV recording, the canvas switch.
int StartRecordingGif(lua_State* L);
int StopRecordingGif(lua_State* L);
int IsRecordingGif(lua_State* L);
int StartRecordingAudio(lua_State* L);
int StopRecordingAudio(lua_State* L);
int IsRecordingAudio(lua_State* L);
int IsCanvasEnabled(lua_State* L);
int EnableCanvas(lua_State* L);

// GlimDebuggerFunctions.cpp: "@" expansion, the last access, hex display, number texts.
int DbgExpand(lua_State* L);
int DbgSetLastAccess(lua_State* L);
int DbgGetShowHex(lua_State* L);
int DbgShowHex(lua_State* L);
int Hex(lua_State* L);
int ToBase(lua_State* L);

}  // namespace glim
