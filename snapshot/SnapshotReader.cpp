#include "snapshot/SnapshotReader.h"

#include <tinyxml2.h>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/Lines.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotACE.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotROM.h"
#include "snapshot/SnapshotSCR.h"
#include "snapshot/SnapshotSLT.h"
#include "snapshot/SnapshotSNA.h"
#include "snapshot/SnapshotSNX.h"
#include "snapshot/SnapshotRZX.h"
#include "snapshot/SnapshotSP.h"
#include "snapshot/SnapshotSZX.h"
#include "snapshot/SnapshotZ80.h"
#include "snapshot/SnapshotZ81.h"
#include "snapshot/SnapshotZXS.h"
#include "z80/Z80.h"

namespace {

// Reports the text of every text node of an XML document, in document order,
// as "  <element>: <text>"; CDATA sections are skipped.
class XMLTextExtractor final : public tinyxml2::XMLVisitor {
 public:
  explicit XMLTextExtractor(SnapshotReader& reader) : reader_(reader) {}
  bool Visit(const tinyxml2::XMLText& text) override {
    if (text.CData()) return true;
    const tinyxml2::XMLNode* parent = text.Parent();
    const tinyxml2::XMLElement* element = parent ? parent->ToElement() : nullptr;
    const std::string name = element && element->Name() ? element->Name() : "";
    reader_.Report(SnapshotReader::kTag, 0, "  " + name + ": " + (text.Value() ? text.Value() : ""));
    return true;
  }

 private:
  SnapshotReader& reader_;
};

bool IsPrintableLine(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte != 0x09 && byte != 0x0A && byte != 0x0D && (byte < 0x20 || byte > 0x7F)) return false;
  }
  return true;
}

}  // namespace

SnapshotReader::SnapshotReader(SnapshotHost& host, FileFormat format, std::shared_ptr<DataSource> image)
    : host_(host), format_(format), image_(std::move(image)) {}

SnapshotReader::~SnapshotReader() = default;

std::unique_ptr<SnapshotReader> SnapshotReader::Create(SnapshotHost& host, FileFormat format,
                                                       std::shared_ptr<DataSource> image) {
  // The types that have a reader; every other type has none,
  // and its caller reports that itself.
  switch (format) {
    case FileFormat::z80:
      return std::make_unique<SnapshotZ80>(host, std::move(image));
    case FileFormat::slt:
      return std::make_unique<SnapshotSLT>(host, std::move(image));
    case FileFormat::sna:
      return std::make_unique<SnapshotSNA>(host, std::move(image));
    case FileFormat::snx:
      return std::make_unique<SnapshotSNX>(host, std::move(image));
    case FileFormat::sp:
      return std::make_unique<SnapshotSP>(host, std::move(image));
    case FileFormat::scr:
    case FileFormat::mlt:
      return std::make_unique<SnapshotSCR>(host, format, std::move(image));
    case FileFormat::szx:
      return std::make_unique<SnapshotSZX>(host, std::move(image));
    case FileFormat::rom:
      return std::make_unique<SnapshotROM>(host, std::move(image));
    case FileFormat::rzx:
      return std::make_unique<SnapshotRZX>(host, std::move(image));
    case FileFormat::z81:
      return std::make_unique<SnapshotZ81>(host, std::move(image));
    case FileFormat::ace:
      return std::make_unique<SnapshotACE>(host, std::move(image));
    case FileFormat::zxs:
      return std::make_unique<SnapshotZXS>(host, std::move(image));
    default:
      return nullptr;
  }
}

std::span<const std::uint8_t> SnapshotReader::Bytes() const {
  if (!image_) return {};
  return image_->data;
}

std::string SnapshotReader::GetImageName() const {
  return image_ && !image_->displayName.empty() ? image_->displayName : std::string("<memory>");
}

void SnapshotReader::Report(std::string_view tag, int severity, const std::string& text) {
  host_.AddToLoadReport(text);
  Log(tag, severity, text);
}

void SnapshotReader::Log(std::string_view tag, int severity, const std::string& text) {
  GlimmyLog::Instance().Log(severity, std::string(tag) + text);
}

Status SnapshotReader::Read() {
  const Status status = Parse();
  if (status != Status::ok) return status;
  Machine* machine = host_.GetMachine();
  // A successful parse always leaves a machine; a reader that says ok
  // without one has nothing to finish.
  if (machine == nullptr) return Status::error_creating_machine;
  RefreshMachine();
  AttachProfilePeripherals();
  if (utils::GetFileClassForFormat(format_) == FileClass::screenshot) return Status::ok;
  if (GetHost().GetSettings().ShowMachineStateOnLoad) {
    std::vector<std::string> lines;
    machine->DumpState(lines);
    Log(kTag, 0, ">>> Begin machine state following successful snapshot decode");
    for (const std::string& line : lines) Log(kTag, 0, line);
    Log(kTag, 0, "<<< End machine state following successful snapshot decode");
  }
  return Status::ok;
}

void SnapshotReader::RefreshMachine() {
  Machine* machine = host_.GetMachine();
  if (machine == nullptr) return;
  machine->OnSnapshotApplied();
  machine->UpdateMemoryMap();
  if (!keepDisplay_) machine->UpdateScreen();
}

// The joystick interfaces that the selected input profiles play and the
// snapshot did not attach; a refused attachment is skipped.
void SnapshotReader::AttachProfilePeripherals() {
  Machine& machine = *host_.GetMachine();
  std::uint32_t mask = machine.GetPeripheralsForInputProfiles();
  bool pagesMemory = false;
  for (std::uint32_t type = 0; type < kPeripheralSlotCount && mask != 0; ++type) {
    const std::uint32_t bit = 1u << type;
    if ((mask & bit) == 0) continue;
    mask &= ~bit;
    const auto peripheral = static_cast<PeripheralType>(type);
    if (machine.GetPeripheral(peripheral) != nullptr) continue;
    if (!machine.AttachPeripheral(peripheral, true)) continue;
    const MachinePeripheral* device = machine.GetPeripheral(peripheral);
    if (device && device->PagesMemory()) pagesMemory = true;
  }
  if (pagesMemory) machine.ApplyMemoryMaps();
}

bool SnapshotReader::CreateMachine(Model model) {
  Report(kTag, 0, "Creating machine: " + utils::GetModelName(model));
  Machine* machine = host_.MakeMachine(model);
  return machine != nullptr && machine == host_.GetMachine() && machine->GetModel() == model;
}

void SnapshotReader::SetInterruptMode(std::uint8_t mode) {
  glimz80::Z80& cpu = GetZ80();
  if (mode > 2) {
    const std::uint8_t replacement = cpu.i == 0x3F ? 1 : 2;
    Report(kTag, 1,
           "Invalid Z80 interrupt mode of IM" + std::to_string(mode) + ". Assuming it should be IM" +
               std::to_string(replacement));
    mode = replacement;
  }
  cpu.im = mode;
}

void SnapshotReader::SetEmulatedJoystick(EmulatedJoystick type, ControllerType controller) {
  Machine& machine = *host_.GetMachine();
  PeripheralType interface = PeripheralType::none;
  switch (type) {
    case EmulatedJoystick::kempston: interface = PeripheralType::kempston_joystick; break;
    case EmulatedJoystick::kempston_55: interface = PeripheralType::kempston_55_joystick; break;
    case EmulatedJoystick::fuller: interface = PeripheralType::fuller_box; break;
    default: break;
  }
  if (interface != PeripheralType::none && !machine.AttachPeripheral(interface, true)) {
    // Refused or already there: the input profiles stay as they are. An
    // interface that cannot be made is only logged.
    if (machine.GetPeripheral(interface) == nullptr)
      Log(kTag, 1, GetPeripheralName(interface) + " not attached: the joystick type is ignored");
    return;
  }
  if (!GetHost().GetSettings().AllowControllerOverrides || host_.IsReadOnly()) return;

  // The profiles are shared by every host of the process: the change is made
  // under their lock as one step.
  ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  ProfileManager::Slot& slot = profiles.GetSlot(controller);
  if (slot.profile == nullptr) return;
  profiles.SelectProfile(controller, "");
  slot.profile->joystick = type;
  const std::string profileName = slot.profileName.empty() ? std::string(ProfileManager::kDefaultProfileName)
                                                           : slot.profileName;
  const auto& map = profiles.GetProfiles();
  const auto profile = map.find(profileName);
  if (profile != map.end()) {
    const auto entry = profile->second.find(slot.controllerName);
    if (entry != profile->second.end()) {
      slot.profile = const_cast<ControllerProfile*>(&entry->second);
      return;
    }
  }
  try {
    slot.profile = &profiles.FindOrCreateProfile(profileName, slot.controllerName);
  } catch (const std::exception&) {
    // The clock could not be read: the slot keeps the entry it has.
  }
}

bool SnapshotReader::AttachPeripheral(PeripheralType type, std::uint32_t value) {
  Machine& machine = *host_.GetMachine();
  const bool attached = machine.AttachPeripheral(type, true, static_cast<int>(value));
  Report(kTag, 0, GetPeripheralName(type) + (attached ? " is present" : " not attached"));
  return attached;
}

SpectrumState* SnapshotReader::GetSpectrumState() const {
  Machine* machine = host_.GetMachine();
  return machine ? machine->GetSpectrumState() : nullptr;
}

glimz80::Z80& SnapshotReader::GetZ80() const { return host_.GetMachine()->GetZ80(); }

void SnapshotReader::InterpretAndDisplayCustomData(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.front() == '<') {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError error = document.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (error == tinyxml2::XML_SUCCESS) {
      if (const tinyxml2::XMLElement* root = document.FirstChildElement()) {
        XMLTextExtractor extractor(*this);
        root->Accept(&extractor);
        return;
      }
    } else {
      Report(kTag, 0,
             "Unable to parse the data as XML. TinyXML-2 Error #" + std::to_string(static_cast<int>(error)));
    }
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  utils::ForEachLine(memview(bytes), [this](std::string_view& line, std::size_t) {
    if (IsPrintableLine(line)) {
      Report(kTag, 0, "  " + std::string(line));
    } else {
      std::string hex = " $";
      for (const char c : line) {
        const auto byte = static_cast<std::uint8_t>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
      }
      Report(kTag, 0, hex);
    }
    return true;
  });
}
