#pragma once
// One Microdrive of an Interface 1: the cartridge in it (the sectors of an
// .mdr image held in memory, with the source they came from), its motor, and
// the endless tape loop as the Interface 1 ROM sees it through the data port
// and the GAP/SYNC lines. The tape does not move on its own: its position
// changes with the ROM's port accesses, plus one sector when the ROM leaves
// the unit alone for more than 60000 T-states between two resynchronisations.
//
// Image layout: N sectors of 543 bytes (MDRSector), 1 <= N <= 256, then
// optionally one write-protect byte (non-zero = protected); bytes after that
// one are ignored.
//
// A modified cartridge goes back to its file when it leaves the unit (eject,
// a new cartridge, the unit's destruction with its Interface 1 or machine),
// written atomically so that a failed write never costs the only copy; when
// the changes cannot be kept the owner tells the user.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "base/Status.h"
#include "peripherals/microdrive/MDRSector.h"
#include "peripherals/microdrive/MicrodriveCatalogue.h"

class DataSource;
struct BASICListing;

enum class MicrodriveFormatter : std::uint32_t {
  none = 0,                  // blank sectors only
  quick = 1,                 // formatted in place
  command = 2,               // FORMAT typed and entered
  command_without_enter = 3, // FORMAT typed, not entered
};

struct NewCartridgeOptions {
  std::filesystem::path path;  // empty: not saved
  std::string cartname;        // empty: today's date
  MicrodriveFormatter formatter = MicrodriveFormatter::quick;
  std::uint32_t sectors = 180;
  bool add_rw_marker = false;
  bool cat = false;
};

class MicrodriveUnit {
 public:
  // What a unit needs of the Interface 1 that holds it.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Tells the host's observers (ObserverEvent numbers).
    virtual void NotifyMicrodrive(std::uint32_t event, std::int64_t value) = 0;
    // A message for the user (not only the log).
    virtual void TellUser(const std::string& text, bool error) = 0;
    // The changes to a cartridge were lost: writing them back to its file
    // failed or was not allowed.
    virtual void TellLostChanges(const std::string& text) { TellUser(text, true); }
    virtual bool IsAnyMotorRunning() const = 0;
    // Keyboard assistance of the machine: one text, or lines spooled as typed.
    virtual Status TypeText(const std::string& text, bool withEnter) = 0;
    virtual Status SpoolCommandLines(const std::vector<std::string>& lines) = 0;
    virtual int GetLogLevel() const = 0;
  };

  static constexpr std::size_t kMinImageSize = MDRSector::kSize;
  static constexpr std::size_t kMaxImageSize = 139550;  // 256 sectors and 542 bytes more
  static constexpr std::uint64_t kRunOnTStates = 60000;
  static constexpr std::int32_t kCountdown = 15;

  MicrodriveUnit(Owner* owner, std::uint32_t unitNumber);
  // Ejects, so a modified writable cartridge is written back.
  ~MicrodriveUnit();
  MicrodriveUnit(const MicrodriveUnit&) = delete;
  MicrodriveUnit& operator=(const MicrodriveUnit&) = delete;

  // ---- Cartridges ----
  // Ejects the current cartridge, then loads `image`; on failure the unit is
  // left empty and the loader's status returned.
  Status InsertCartridge(std::shared_ptr<DataSource> image, bool writeProtect);
  Status LoadImage(std::shared_ptr<DataSource> image, bool writeProtect);
  // Decodes image bytes (already loaded into the source) into sectors.
  Status ParseImage(const std::vector<std::uint8_t>& bytes);
  // Writes back to the source's file: no_media without one, unsupported for
  // an archive member.
  Status SaveCartridge();
  // Writes to `path` and makes it the cartridge's (writable) source, kept
  // from then on as an inserted cartridge's file is (DataSource::NoteAsKeptFile).
  Status SaveCartridgeAs(const std::filesystem::path& path);
  // The image bytes (sectors, then the write-protect byte when it had one)
  // written atomically to `path`: unsupported without sectors.
  Status WriteImage(const std::filesystem::path& path);
  // Takes the cartridge out (writing back a modified writable one, or telling
  // the user why its changes are lost); whether one was present.
  // `lostChanges`, when given, receives that text, or nothing when no
  // changes were lost.
  bool EjectCartridge(std::string* lostChanges = nullptr);
  // A cartridge marked so keeps its changes in memory only: ejecting it never
  // writes it back. The mark leaves with the cartridge.
  void SetNoAutosave(bool noAutosave) { m_noAutosave = noAutosave; }
  bool IsNoAutosave() const { return m_noAutosave; }
  // Forgets the cartridge; motor, tape position and countdowns stay.
  void Clear();
  // A new cartridge in the unit; with a path, saved there by SaveCartridgeAs.
  Status CreateCartridge(const NewCartridgeOptions& options);
  void QuickFormat(const std::string& name);

  // ---- The tape as the Interface 1 sees it ----
  // Between blocks at a gap and sync mark: moves to the next block, and with
  // a time one sector on when the tape ran unattended too long.
  void ResetGapAndSync(std::optional<std::uint64_t> time);
  // The byte under the head; the cursor then moves on within its block.
  std::uint8_t ReadByte();
  void WriteByte(std::uint8_t value);
  // One status read's GAP/SYNC state: true while in the gap (bits low).
  bool StepGap();
  // A motor that starts finds the tape at the start of a gap.
  void PrepareForMotorStart();

  // ---- File system (MicrodriveFiles.cpp) ----
  std::string GetVolumeName() const;
  void GetCatalogue(std::vector<MicrodriveCatalogueEntry>& out) const;
  Status ReadFile(MDRSector::Name name, MicrodriveFile& out, bool checking) const;
  std::uint64_t CheckCartridge() const;
  void ListBASICPrograms(BASICListing& out) const;

  // ---- State ----
  bool IsCartridgePresent() const { return m_cartridgePresent; }
  bool IsModified() const { return m_modified; }
  bool IsWriteProtected() const { return m_writeProtected || (m_hasWpByte && m_wpByteValue); }
  bool IsMotorOn() const { return m_motorOn; }
  void SetMotorOn(bool on) { m_motorOn = on; }
  std::uint32_t GetUnitNumber() const { return m_unitNumber; }
  const std::vector<MDRSector>& GetSectors() const { return m_sectors; }
  const std::shared_ptr<DataSource>& GetSource() const { return m_source; }
  std::uint32_t GetSectorIndex() const { return m_sectorIndex; }
  std::uint32_t GetCursor() const { return m_cursor; }
  bool HasWriteProtectByte() const { return m_hasWpByte; }
  // While the unit waits for a write preamble: the preamble bytes still to
  // come (of 12); else 0.
  std::uint32_t GetPreambleBytesLeft() const {
    if (!m_awaitingPreamble) return 0;
    return static_cast<std::uint32_t>(m_preambleHistory.capacity() - m_preambleHistory.size());
  }
  // The image file is the same file as `path` (by identity, not by name).
  bool IsFrom(const std::filesystem::path& path) const;

 private:
  void Notify();
  void LogRecordNumbers(const std::map<std::uint8_t, std::size_t>& records) const;
  void NextSector();
  int LogLevel() const { return m_owner ? m_owner->GetLogLevel() : 0; }

  Owner* m_owner;
  std::shared_ptr<DataSource> m_source;
  bool m_wpByteValue = false;
  bool m_hasWpByte = false;
  bool m_motorOn = false;
  bool m_writeProtected = false;
  bool m_modified = false;
  bool m_noAutosave = false;
  boost::circular_buffer<std::uint8_t> m_preambleHistory{12};
  std::uint32_t m_unitNumber;
  std::vector<MDRSector> m_sectors;
  std::uint64_t m_lastSyncTime = 0;
  std::uint32_t m_sectorIndex = 0;
  std::uint32_t m_cursor = 0;
  std::uint32_t m_blockBytesTransferred = 0;
  std::uint32_t m_blockSize = 0;
  std::int32_t m_noGapCountdown = 0;
  std::int32_t m_gapCountdown = 0;
  bool m_cartridgePresent = false;
  bool m_awaitingPreamble = false;
};
