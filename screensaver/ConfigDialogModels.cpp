/*
 * Holds the rules behind the settings and script-selection dialogs and translates hot keys between
 * X11 key symbols, virtual keys and display text. SettingsDialogModel takes its state from a
 * SettingsStore in Init, changes it as the user acts, and writes it back only when Store is
 * called. ScriptSelectionModel keeps two lists of file names beside its packages; moving entries
 * changes just the lists, and Ok turns the result into the packages' selected flags.
 */
#include "screensaver/ConfigDialogModels.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/nowide/convert.hpp>

#include "foundation/SettingsStore.h"

namespace hotkey {

namespace {

// One row serves both directions: the lookups search by either code and take the first match, so a
// keysym or virtual key must not appear twice in the table.
struct KeyPair {
  std::uint32_t keysym;
  std::uint32_t virtualKey;
  const char* name;
};

// Keys other than letters, digits and function keys.
constexpr std::array kNamedKeys{
    KeyPair{0xff09, 0x09, "Tab"},        KeyPair{0xff0d, 0x0D, "Enter"},      KeyPair{0xff13, 0x13, "Pause"},
    KeyPair{0x0020, 0x20, "Space"},      KeyPair{0xff55, 0x21, "Page Up"},    KeyPair{0xff56, 0x22, "Page Down"},
    KeyPair{0xff57, 0x23, "End"},        KeyPair{0xff50, 0x24, "Home"},       KeyPair{0xff51, 0x25, "Left"},
    KeyPair{0xff52, 0x26, "Up"},         KeyPair{0xff53, 0x27, "Right"},      KeyPair{0xff54, 0x28, "Down"},
    KeyPair{0xff63, 0x2D, "Insert"},     KeyPair{0xffff, 0x2E, "Delete"},     KeyPair{0xffaa, 0x6A, "Num *"},
    KeyPair{0xffab, 0x6B, "Num +"},      KeyPair{0xffad, 0x6D, "Num -"},      KeyPair{0xffae, 0x6E, "Num Del"},
    KeyPair{0xffaf, 0x6F, "Num /"},      KeyPair{0xff14, 0x91, "Scroll Lock"},
};

constexpr std::uint32_t kKeysymF1 = 0xffbe;
constexpr std::uint32_t kKeysymKeypad0 = 0xffb0;

}  // namespace

// Letters lose their case, so 'a' (0x61) and 'A' both give 0x41. F keys and keypad digits are
// mapped by offset: F5 is keysym 0xffc2, four above F1, and gives 0x74. What the ranges miss is
// looked up in the table.
std::uint32_t VirtualKeyFromKeysym(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9')) return keysym;
  if (keysym >= kKeysymF1 && keysym < kKeysymF1 + 24) return 0x70 + (keysym - kKeysymF1);
  if (keysym >= kKeysymKeypad0 && keysym <= kKeysymKeypad0 + 9) return 0x60 + (keysym - kKeysymKeypad0);
  for (const KeyPair& key : kNamedKeys) {
    if (key.keysym == keysym) return key.virtualKey;
  }
  return 0;
}

// A letter comes back as its capital keysym, so 'a' does not survive a round trip.
std::uint32_t KeysymFromVirtualKey(std::uint32_t virtualKey) {
  if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) return virtualKey;
  if (virtualKey >= 0x70 && virtualKey < 0x70 + 24) return kKeysymF1 + (virtualKey - 0x70);
  if (virtualKey >= 0x60 && virtualKey <= 0x69) return kKeysymKeypad0 + (virtualKey - 0x60);
  for (const KeyPair& key : kNamedKeys) {
    if (key.virtualKey == virtualKey) return key.keysym;
  }
  return 0;
}

// 0x0370 splits into key 0x70 and modifiers 0x03 and reads "Ctrl + Shift + F1". A zero key byte
// gives "None" even when modifier bits are set.
std::string Text(std::uint32_t value) {
  const std::uint32_t virtualKey = value & 0xFF;
  const std::uint32_t modifiers = (value >> 8) & 0xFF;
  if (virtualKey == 0) return "None";
  std::string text;
  if (modifiers & kControl) text += "Ctrl + ";
  if (modifiers & kShift) text += "Shift + ";
  if (modifiers & kAlt) text += "Alt + ";
  if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) {
    text += static_cast<char>(virtualKey);
  } else if (virtualKey >= 0x70 && virtualKey < 0x70 + 24) {
    text += "F" + std::to_string(virtualKey - 0x70 + 1);
  } else if (virtualKey >= 0x60 && virtualKey <= 0x69) {
    text += "Num " + std::to_string(virtualKey - 0x60);
  } else {
    const auto* key = std::find_if(kNamedKeys.begin(), kNamedKeys.end(),
                                   [&](const KeyPair& k) { return k.virtualKey == virtualKey; });
    // A key without a name shows as its hex code; the mask above limits it to two digits, so text
    // and terminator take five of the eight bytes.
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", virtualKey);
    text += key != kNamedKeys.end() ? key->name : code;
  }
  return text;
}

}  // namespace hotkey

void SettingsDialogModel::Init(const SettingsStore& settings, const std::string& about, std::size_t packages,
                               std::size_t selectedCount) {
  aboutText = about;
  char label[64];
  std::snprintf(label, sizeof label, "Play &all %d scripts", static_cast<int>(packages));
  playAllLabel = label;
  includeDefaultArchive = settings.IncludeDefaultArchive;
  emulateBeeper = settings.EmulateBeeper;
  emulateAY = settings.EmulateAY;
  log = settings.Log;
  verticalSync = settings.VerticalSync;
  playSelection = settings.PlaySelection != 0 ? 1 : 0;
  playMode = settings.PlayMode != 0 ? 1 : 0;
  // The stored value as an unsigned number, as the field shows it.
  playTimeText = std::to_string(static_cast<std::uint32_t>(settings.PlayTime));
  archiveFolderText = boost::nowide::narrow(settings.ArchiveFolder);
  // Comes after playSelection is loaded, because a count of zero must reset a stored choice of
  // "selection" to "all".
  UpdateSelectionLabel(packages, selectedCount);
  hotKey = static_cast<std::uint32_t>(settings.HotKey) & 0xFFFF;
}

void SettingsDialogModel::UpdateSelectionLabel(std::size_t packages, std::size_t selectedCount) {
  if (selectedCount != 0) {
    char label[64];
    std::snprintf(label, sizeof label, "Play s&election (%d script%s)", static_cast<int>(selectedCount),
                  selectedCount == 1 ? "" : "s");
    selectionLabel = label;
  } else {
    playSelection = 0;
    selectionLabel = "Play s&election";
  }
  selectionEnabled = selectedCount != 0;
  selectEnabled = packages != 0;
}

void SettingsDialogModel::SetPlayTimeText(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // The cast matters: std::isdigit is undefined for a negative char, which a non-ASCII byte can
    // be. Digits past the limit are dropped, so "12a345" becomes "1234".
    if (std::isdigit(static_cast<unsigned char>(c)) && digits.size() < kPlayTimeDigits) digits += c;
  }
  playTimeText = digits;
}

void SettingsDialogModel::HotKeyPressed(std::uint32_t keysym, std::uint32_t modifiers) {
  constexpr std::uint32_t kBackSpace = 0xff08;
  // Tested before the lookup, since Backspace is not in the table and would otherwise be ignored
  // like an unknown key.
  if (keysym == kBackSpace) {
    hotKey = 0;
    return;
  }
  const std::uint32_t virtualKey = hotkey::VirtualKeyFromKeysym(keysym);
  if (virtualKey == 0) return;
  // The shift binds tighter than the or: Ctrl with 'a' gives 0x41 | 0x02 << 8, which is 0x0241.
  // The mask keeps other flags out of the stored value.
  hotKey = virtualKey | (modifiers & (hotkey::kShift | hotkey::kControl | hotkey::kAlt)) << 8;
}

void SettingsDialogModel::BrowseResult(const std::optional<std::string>& folder) {
  if (folder && !folder->empty()) archiveFolderText = *folder;
}

void SettingsDialogModel::SelectionDialogEnded(bool ok, std::size_t packages, std::size_t selectedCount) {
  if (!ok) return;
  UpdateSelectionLabel(packages, selectedCount);
  playSelection = selectedCount != 0 ? 1 : 0;
}

void SettingsDialogModel::Store(SettingsStore& settings) const {
  settings.IncludeDefaultArchive = includeDefaultArchive;
  settings.EmulateBeeper = emulateBeeper;
  settings.EmulateAY = emulateAY;
  settings.Log = log;
  settings.VerticalSync = verticalSync;
  settings.PlaySelection = playSelection;
  settings.PlayMode = playMode;
  // The leading digits' value; none gives 0.
  std::uint32_t value = 0;
  for (char c : playTimeText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  settings.PlayTime = static_cast<std::int32_t>(value);
  settings.ArchiveFolder = boost::nowide::widen(archiveFolderText);
  settings.HotKey = static_cast<std::int32_t>(hotKey);
}

ScriptSelectionModel::ScriptSelectionModel(std::vector<ScriptPackage> packages) : packages_(std::move(packages)) {
  // Reads packages_, not the parameter, which has been moved from by now. Each package's file name
  // goes into exactly one list, in package order.
  for (const ScriptPackage& package : packages_) (package.selected ? selected : available).push_back(package.fileName);
}

void ScriptSelectionModel::Move(std::vector<std::string>& from, std::vector<std::string>& to,
                                const std::vector<std::size_t>& marked) {
  std::vector<std::size_t> order = marked;
  std::sort(order.begin(), order.end());
  // A repeated index would move the neighbour that slid into the freed place.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  // Going from the highest index down keeps the lower ones valid after each erase: marks 1 and 3
  // in {a, b, c, d} append d, then b, and leave {a, c}.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (*it >= from.size()) continue;
    to.push_back(from[*it]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

void ScriptSelectionModel::Add(const std::vector<std::size_t>& marked) { Move(available, selected, marked); }

void ScriptSelectionModel::Remove(const std::vector<std::size_t>& marked) { Move(selected, available, marked); }

bool ScriptSelectionModel::ShowDetails(const std::string& entry) {
  const auto package = std::find_if(packages_.begin(), packages_.end(),
                                    [&](const ScriptPackage& p) { return p.fileName == entry; });
  if (package == packages_.end()) return false;
  detailsTitle = "Details of " + entry;
  detailsLine = package->GetDetailsText();
  detailsDescription = package->description;
  detailsEmail = package->email;
  detailsWeb = package->webpage;
  return true;
}

// Flags are cleared first so that entries moved back to the available list end up unselected. The
// returned reference points into this model and lives no longer than it.
const std::vector<ScriptPackage>& ScriptSelectionModel::Ok() {
  for (ScriptPackage& package : packages_) package.selected = false;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const auto package = std::find_if(packages_.begin(), packages_.end(),
                                      [&](const ScriptPackage& p) { return p.fileName == *it; });
    if (package != packages_.end()) package->selected = true;
  }
  return packages_;
}

// Counts the flags, not the selected list, so Add and Remove have no effect on it until Ok runs.
std::size_t ScriptSelectionModel::SelectedCount() const {
  return static_cast<std::size_t>(
      std::count_if(packages_.begin(), packages_.end(), [](const ScriptPackage& p) { return p.selected; }));
}
