#pragma once
// Constant words, names and file signatures that several subsystems read: the
// assembler's directive keywords, key and input-profile names, and the magic
// texts of tape, disk and snapshot files. They are constexpr, so they exist
// before any code runs and are never torn down: exit-time destructors may use
// them safely.
#include <array>
#include <cstdint>
#include <string_view>

namespace startup_tables {

// Assembler directive keywords. Where a directive takes one of several words,
// the word's position in its list is the code the directive stores.
inline constexpr std::array<std::string_view, 3> kExecuteWords{"AUTO", "IMMEDIATE", "TAPE"};
inline constexpr std::array<std::string_view, 3> kTapeLoaderExecWords{"PRINT", "RAND", "LET"};
inline constexpr std::array<std::string_view, 1> kImportWords{"SYSVARS"};
inline constexpr std::array<std::string_view, 3> kMemCopyModeWords{"NEW", "SPARSE", "EXTENT"};
// VERBOSE and TRACE.
inline constexpr std::array<std::string_view, 2> kOnOffWords{"OFF", "ON"};
// BREAK: the breakpoint types, then the options (CONDITION appears in both).
inline constexpr std::array<std::string_view, 14> kBreakTypeWords{
    "HERE", "BRANCH", "NO_BRANCH", "READ", "WRITE", "READ_WRITE", "PORT_READ", "PORT_WRITE",
    "PORT_READ_WRITE", "CONDITION", "DI_HALT", "INT_TAKEN", "NMI_TAKEN", "INT_RETRIGGERED"};
inline constexpr std::array<std::string_view, 10> kBreakOptionWords{
    "CONDITION", "COMMENT", "ONESHOT", "SNIPPET", "LENGTH",
    "VALUE",     "ADDRESS", "RAM",     "ROM",     "ADDRESS_MASK"};

// The name given to a directive number that has no name.
inline constexpr std::string_view kBadDirectiveName = "<BadDirectiveEnum>";
// Read by both expression evaluators and the BASIC tokeniser.
inline constexpr std::string_view kRemKeyword = "REM";

// Key names used in input profiles and key lookups.
inline constexpr std::string_view kFireKeyName = "Fire";  // the joystick's fire button
inline constexpr std::string_view kSpaceKeyName = "Space";
inline constexpr std::string_view kEnterKeyName = "Enter";
inline constexpr std::string_view kCapsShiftKeyName = "Caps Shift";
inline constexpr std::string_view kSymbolShiftKeyName = "Symbol Shift";
// The controller name of the keyboard's own profile entries.
inline constexpr std::string_view kKeyboardProfileName = "Glimmerbox Keyboard";
inline constexpr std::string_view kDefaultProfileName = "Default";

// Tape files.
inline constexpr std::string_view kCswSignature = "Compressed Square Wave";
inline constexpr std::string_view kPzxHeaderTag = "PZXT";
inline constexpr std::array<std::string_view, 5> kPzxBlockTags{"BRWS", "PULS", "DATA", "PAUS", "STOP"};

// +3 disk images: the standard and extended DSK file headers and the header
// of each track.
inline constexpr std::string_view kDskStandardSignature = "MV - CPC";
inline constexpr std::string_view kDskExtendedSignature = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
inline constexpr std::string_view kDskTrackSignature = "Track-Info\r\n";

// The marker between the program and the level data of an SLT snapshot.
inline constexpr std::array<std::uint8_t, 6> kSltMarker{0x00, 0x00, 0x00, 'S', 'L', 'T'};

// The screensaver's single-instance mutex.
inline constexpr std::wstring_view kScreensaverMutexName = L"Global\\Brackle.Glimmerbox2";

}  // namespace startup_tables
