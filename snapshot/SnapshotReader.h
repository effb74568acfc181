#pragma once
// The base of every snapshot reader. A reader is made for one load by
// Create, which picks the class by file type; Read decodes the image into
// the host's machine (the format's Parse) and finishes the machine around it:
// memory map, display, the joystick interfaces the input profiles need and,
// when asked for, a state log. The host keeps the reader of its last load as
// its current reader; a plain SnapshotReader of type none stands in for "no
// snapshot loaded" and answers every playback question as a reader that
// never plays.
//
// The set-up services below (CreateMachine and the rest) are how every format
// reader builds the machine a snapshot describes; each decision they take is
// reported: added to the host's load report and logged behind "[SNPR] ".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "foundation/Enums.h"
#include "foundation/PeripheralType.h"
#include "machine/SnapshotReaderLink.h"
#include "peripherals/ControllerType.h"
#include "peripherals/EmulatedJoystick.h"
#include "snapshot/SnapshotBase.h"

namespace glimz80 {
class Z80;
}
class DataSource;
class SnapshotHost;
class SpectrumState;

class SnapshotReader : public SnapshotBase, public SnapshotReaderLink {
 public:
  // The name of the host's placeholder reader.
  static constexpr std::string_view kNoSnapshotName = "<no snapshot loaded>";
  // Log tag of the readers' common code.
  static constexpr std::string_view kTag = "[SNPR] ";

  // `image` may be null (the placeholder's); the reader shares it and keeps
  // it for its lifetime.
  SnapshotReader(SnapshotHost& host, FileFormat format, std::shared_ptr<DataSource> image);
  ~SnapshotReader() override;

  // The reader of `format` for `image`, or null when the type has none.
  static std::unique_ptr<SnapshotReader> Create(SnapshotHost& host, FileFormat format,
                                                std::shared_ptr<DataSource> image);

  // Parse; after a successful one, RefreshMachine, the joystick interfaces of
  // the input profiles and the optional state log. A failed parse's status
  // is returned at once, with the machine as the parse left it.
  Status Read();

  // ---- Slots a format may override ----
  bool IsPlaying() const override { return playing_; }
  virtual Status Parse() { return Status::unsupported; }
  // OnSnapshotApplied, UpdateMemoryMap, and UpdateScreen unless the reader
  // keeps the display it drew.
  virtual void RefreshMachine();
  virtual Status StartPlayback() { return Status::ok; }
  virtual void StopPlayback() {}
  virtual bool BeginFrame() { return false; }
  virtual std::uint32_t GetFrameFetchCount() const { return 0; }
  void EndFrame() override {}
  std::uint8_t ReadPort(std::uint16_t /*port*/) override { return 0xFF; }
  virtual std::uint32_t GetRemainingFrameInputs() const { return 0; }
  virtual std::uint32_t GetPlaybackProgress() const { return 100; }
  virtual std::uint32_t GetPlaybackPart() const { return 0; }
  virtual bool LoadsMachineState() const { return true; }
  FileFormat GetFormat() const override { return format_; }
  Status LoadLevel(std::uint16_t /*address*/, std::uint8_t /*level*/) override { return Status::unsupported; }

  // ---- Machine set-up services ----
  // Reports "Creating machine: " and the model's name and has the host make
  // the machine (no peripherals). True when the host now has a machine of
  // exactly that model.
  bool CreateMachine(Model model);
  // Sets the CPU's interrupt mode; a mode above 2 becomes 1 when I is 0x3F,
  // else 2, with a warning.
  void SetInterruptMode(std::uint8_t mode);
  // Attaches the interface the joystick type needs (Kempston, Kempston '55,
  // Fuller) and, when the attachment happened (or none is needed), overrides
  // allowed and the host not read-only, makes the type the emulated joystick
  // of the controller's "Default" profile entry.
  void SetEmulatedJoystick(EmulatedJoystick type, ControllerType controller);
  // Attaches the device with its creation value; reports "<name> is present"
  // or "<name> not attached". True when this call attached it.
  bool AttachPeripheral(PeripheralType type, std::uint32_t value);
  // The Spectrum state of the host's machine; null without one or for another
  // family.
  SpectrumState* GetSpectrumState() const;
  // The host machine's CPU; the host must have a machine.
  glimz80::Z80& GetZ80() const;
  // Shows a creator's custom data: XML as one line per text value, other
  // bytes as text lines, or as hexadecimal where a line is not printable.
  void InterpretAndDisplayCustomData(std::span<const std::uint8_t> bytes);

  // ---- Data ----
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetName() const { return name_; }
  void SetCustomData(std::span<const std::uint8_t> bytes) { customData_.assign(bytes.begin(), bytes.end()); }
  const std::vector<std::uint8_t>& GetCustomData() const { return customData_; }
  // The number of bytes of the image.
  std::size_t GetDataSize() const { return Bytes().size(); }
  const std::shared_ptr<DataSource>& GetImage() const { return image_; }
  std::uint32_t GetFramesPlayed() const { return framesPlayed_; }
  bool GetPauseValue() const { return pauseValue_; }
  bool GetPauseRequest() const { return pauseRequest_; }
  bool IsCompleted() const { return completed_; }
  bool GetKeepDisplay() const { return keepDisplay_; }
  // Set for a snapshot that an input recording embeds: media it names are
  // not loaded (the recording replays their signals itself).
  void SetInsideRecording(bool inside) { insideRecording_ = inside; }
  bool IsInsideRecording() const { return insideRecording_; }

  // Adds `text` to the load report and logs it behind `tag` at `severity`.
  void Report(std::string_view tag, int severity, const std::string& text);
  // Logs `text` behind `tag` at `severity` (the load report is not told).
  static void Log(std::string_view tag, int severity, const std::string& text);

 protected:
  SnapshotHost& GetHost() const { return host_; }
  // The image's bytes; empty without an image.
  std::span<const std::uint8_t> Bytes() const;
  // The name to show in messages about the image.
  std::string GetImageName() const;

  std::uint32_t framesPlayed_ = 0;
  bool pauseValue_ = false;
  bool pauseRequest_ = false;
  bool playing_ = false;
  bool completed_ = false;
  bool keepDisplay_ = false;

 private:
  void AttachProfilePeripherals();

  SnapshotHost& host_;
  FileFormat format_;
  std::shared_ptr<DataSource> image_;
  std::string name_;
  std::vector<std::uint8_t> customData_;
  bool insideRecording_ = false;
};
