#pragma once
// The state and commands of the settings dialog and the script-selection
// dialog, free of any toolkit: the desktop view only shows these fields and
// calls these commands, so the dialogs' rules are tested without a display.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screensaver/ScriptPackage.h"

class SettingsStore;

// The hot key as it is stored: the virtual key in the low byte and the
// modifier flags in the byte above.
namespace hotkey {
inline constexpr std::uint32_t kShift = 0x01;
inline constexpr std::uint32_t kControl = 0x02;
inline constexpr std::uint32_t kAlt = 0x04;
// The X11 key symbol's virtual key; 0 for a key that cannot be a hot key
// (modifiers alone among them).
std::uint32_t VirtualKeyFromKeysym(std::uint32_t keysym);
// The key symbol of a virtual key; 0 when there is none.
std::uint32_t KeysymFromVirtualKey(std::uint32_t virtualKey);
// What the hot-key field shows: "None", or the modifiers and the key, such
// as "Ctrl + Shift + F1".
std::string Text(std::uint32_t value);
}  // namespace hotkey

class SettingsDialogModel {
 public:
  static constexpr std::size_t kPlayTimeDigits = 4;

  // The controls' state at start, from the settings and the package counts.
  void Init(const SettingsStore& settings, const std::string& aboutText, std::size_t packages,
            std::size_t selected);
  // The selection radio's text and which controls may be used.
  void UpdateSelectionLabel(std::size_t packages, std::size_t selected);
  // The play-time field keeps digits only, at most four.
  void SetPlayTimeText(const std::string& text);
  // A key pressed in the hot-key field (X11 key symbol and hot-key modifier
  // flags): Backspace clears the hot key; a modifier alone changes nothing.
  void HotKeyPressed(std::uint32_t keysym, std::uint32_t modifiers);
  // The folder browser ended; nothing chosen keeps the text.
  void BrowseResult(const std::optional<std::string>& folder);
  // The script-selection dialog ended; with OK the counts are shown and the
  // selection radio is checked when anything is selected.
  void SelectionDialogEnded(bool ok, std::size_t packages, std::size_t selected);
  // OK: every control's value into the settings.
  void Store(SettingsStore& settings) const;

  std::string aboutText;
  std::string playAllLabel;
  std::string selectionLabel;
  bool selectionEnabled = false;
  bool selectEnabled = false;
  int playSelection = 0;  // 0: "all" checked, 1: "selection" checked
  int playMode = 0;       // 0: sequential, 1: random
  std::string playTimeText;
  std::uint32_t hotKey = 0;
  bool includeDefaultArchive = false;
  bool emulateBeeper = false;
  bool emulateAY = false;
  bool verticalSync = false;
  bool log = false;
  std::string archiveFolderText;
};

// The script-selection dialog over the packages the saver would play (its
// scan's valid packages, with their details and selected flags); the list
// entries are their file names.
class ScriptSelectionModel {
 public:
  explicit ScriptSelectionModel(std::vector<ScriptPackage> packages);

  // Moves the marked entries (indices into the list) to the other list, from
  // the last marked to the first, so they arrive there in reverse order.
  void Add(const std::vector<std::size_t>& marked);
  void Remove(const std::vector<std::size_t>& marked);
  // Shows the details of the package the entry names; false (the details
  // unchanged) when no package has that file name.
  bool ShowDetails(const std::string& entry);
  // OK: the packages named in the selected list get their flag, the others
  // lose it. The packages, for storing.
  const std::vector<ScriptPackage>& Ok();

  const std::vector<ScriptPackage>& Packages() const { return packages_; }
  std::size_t SelectedCount() const;

  std::vector<std::string> available;
  std::vector<std::string> selected;
  std::string detailsTitle = "Script Details";
  std::string detailsLine, detailsDescription, detailsEmail, detailsWeb;

 private:
  static void Move(std::vector<std::string>& from, std::vector<std::string>& to,
                   const std::vector<std::size_t>& marked);

  std::vector<ScriptPackage> packages_;
};
