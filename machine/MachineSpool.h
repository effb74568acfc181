#pragma once
// A machine's keyboard typer: keyboard assistance (a queue of lines typed by
// holding keys of the model's matrix down while its ROM scans the keyboard)
// and spooling (a list of lines typed into the ROM's editor one at a time,
// each when the editor is ready for it), with the host's throttle switched
// off while spooling when the settings ask for it.
//
// The machine owns one and forwards its typing calls to it. The model decides
// the key codes, when its ROM is ready and how long to wait; the typer reaches
// those through Owner, which the machine's virtual functions implement.
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/Status.h"
#include "foundation/Enums.h"
#include "foundation/memview.h"

class MachineHostServices;

class MachineSpool {
 public:
  // A line of text turned into the model's key codes, typed as one request.
  struct KeyboardAssistRequest {
    std::string text;                 // as the conversion gave it back, for display
    std::vector<std::uint16_t> keys;  // in typing order; the codes are the model's
    bool withEnter = false;           // the conversion appended the Enter key
  };
  enum class KeyboardAssistState : std::uint32_t {
    idle = 0,
    waiting_for_ready = 1,
    key_down = 2,
    gap = 3,
    timed_key_down = 4,
  };
  static constexpr std::uint16_t kNoKey = 0xFFFF;
  // The most bytes SpoolFile reads (32 MiB).
  static constexpr std::uintmax_t kMaxSpoolFileSize = 33'554'432;
  // The longest line typed in one request and the most lines spooled at
  // once: longer texts are refused with too_big rather than typed for hours.
  static constexpr std::size_t kMaxTypedLineBytes = 4096;
  static constexpr std::size_t kMaxSpoolLines = 65536;

  // What the typer needs of the model; the machine's virtual functions of the
  // same names implement it (see Machine for what each one answers).
  class Owner {
   public:
    virtual std::uint32_t GetKeyboardAssistMode() const = 0;
    virtual Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) = 0;
    virtual bool IsSystemReadyForKeyboardAssist() = 0;
    virtual std::uint32_t GetKeyboardAssistWaitFrames() = 0;
    virtual int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) = 0;
    virtual bool IsSystemErrorCode(std::uint8_t code) const = 0;
    virtual std::string GetSystemErrorText(std::uint8_t code) const = 0;
    virtual std::optional<std::string> GetSystemErrorReport() = 0;

   protected:
    ~Owner() = default;
  };

  // `model` picks the rule that ends full speed: the Jupiter Ace's lines are
  // Forth, so there the last line counts as the one that runs the program.
  MachineSpool(Owner& owner, MachineHostServices& host, Model model);
  MachineSpool(const MachineSpool&) = delete;
  MachineSpool& operator=(const MachineSpool&) = delete;

  // Queues one request; unsupported when the machine cannot type, too_big
  // above kMaxTypedLineBytes, the conversion's error when the text cannot be
  // typed (nothing is queued).
  Status KeyboardAssist(const std::string& text, bool withEnter);
  // Queues a request (without Enter) in front of the others. While the front
  // request has not had a key pressed, the new one goes before it; once it
  // has, the new one goes after it.
  Status KeyboardAssistFirst(const std::string& text);
  // The key to hold down now, or kNoKey; asked at every read of the keyboard,
  // which moves the typing on.
  std::uint16_t GetKeyboardAssistKey();
  void ClearKeyboardAssistQueue();
  // Reads the file whole and spools its lines: not_found, too_big (over
  // kMaxSpoolFileSize) or incomplete when it cannot be read, and nothing is
  // spooled then.
  Status SpoolFile(const std::filesystem::path& path, bool spoolCommands);
  // Splits the bytes into lines at CR, LF or CR LF and spools them. More than
  // kMaxSpoolLines lines, or a line above kMaxTypedLineBytes, is refused with
  // too_big (logged) and nothing is spooled; SpoolLines likewise.
  Status Spool(const memview& bytes, bool spoolCommands);
  Status SpoolLines(const std::vector<std::string>& lines, bool spoolCommands);
  void StopSpooling();
  // Gives the host back the throttle that spooling switched off.
  void NotifyKeyboardAssistState();
  // One step of spooling; the host calls it once per tick, before a frame.
  void SpoolStep();

  bool IsSpooling() const { return spooling_; }
  // Index of the next spool line: the number of lines already typed or skipped.
  std::uint64_t GetSpoolLineIndex() const { return spoolCursor_; }
  Status GetLastSpoolResult() const { return lastSpoolResult_; }
  KeyboardAssistState GetKeyboardAssistState() const { return state_; }
  // Whether no key of the front request has been pressed yet.
  bool IsKeyboardAssistRequestUnstarted() const { return position_ == 0 && !pressed_; }
  const std::list<KeyboardAssistRequest>& GetKeyboardAssistQueue() const { return queue_; }

 private:
  // Converts the text to keys and queues the request, at the back or (first)
  // as KeyboardAssistFirst says; starts the typing when it was idle.
  Status Enqueue(const std::string& text, bool withEnter, bool first);
  void AdvanceKeyboardAssist();
  void StartSpooling(bool spoolCommands);
  // Logs why nothing is spooled and records too_big as the last result.
  Status RefuseSpool(const std::string& why);
  std::uint16_t GetCurrentAssistKey() const;

  Owner& owner_;
  MachineHostServices& host_;
  Model model_;
  std::list<KeyboardAssistRequest> queue_;
  std::uint64_t position_ = 0;  // next key of the front request
  KeyboardAssistState state_ = KeyboardAssistState::idle;
  std::uint32_t countdown_ = 0;  // keyboard scans still to wait
  bool pressed_ = false;         // the current key has been held down (mode 1)
  bool savedThrottle_ = false;   // the host's throttle before spooling
  bool throttleRestorePending_ = false;
  Status lastSpoolResult_ = Status::not_found;
  std::vector<std::string> spoolLines_;
  std::uint64_t spoolCursor_ = 0;
  bool spooling_ = false;
  bool spoolCommands_ = false;  // type lines that do not begin with a digit too
};
