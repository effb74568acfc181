#pragma once
// Trainers of a POK file: named sets of memory pokes for one program. The
// manager reads the whole file, parses it line by line into trainers and
// collects every complaint of the parser in one messages text. For each poke
// it also records the byte that memory holds at that address at load time;
// nothing here writes a trainer's pokes into memory.
//
// The file is text, one line per record; the first character is the code:
//   N<name>                       starts a trainer
//   M <bank> <address> <value> <old>   one poke, more follow
//   Z <bank> <address> <value> <old>   the trainer's last poke; closes it
//   Y                             end of the file
// Fields are separated by single spaces or tabs. bank 0-7 names the RAM page
// holding the address, 8-15 (bit 3 set) whatever the memory map shows there;
// value 256 asks the user for the byte; old is the byte without the poke.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "foundation/memview.h"

class DataSource;
class Machine;

class SGDPokeManager {
 public:
  // The most bytes a POK file may have.
  static constexpr std::size_t kMaxFileSize = 16'777'216;
  static constexpr std::uint32_t kUserValue = 256;

  struct Poke {
    std::uint16_t address = 0;
    std::uint8_t bank = 0;   // as written, 0-15
    std::uint8_t value = 0;  // for a user value: the byte found in memory
    std::uint8_t old = 0;
    std::uint8_t found = 0;  // the byte in memory when the file was loaded
  };

  struct Trainer {
    std::string name;
    // The first problem found; empty when there was none.
    std::string problem;
    std::vector<Poke> pokes;
    bool hasUserValue = false;
    bool valid = true;
  };

  // The host's current machine, or null when it has none.
  using MachineProvider = std::function<Machine*()>;

  explicit SGDPokeManager(MachineProvider machine);

  // Drops the old trainers and messages, loads the file (a zip archive
  // yields its first ".pok" member) and parses it. The source's load status
  // when that fails; bad_param without a source.
  Status LoadTrainers(std::shared_ptr<DataSource> source);
  // hardware_not_present without a machine (nothing parsed, messages kept);
  // malformed when no valid trainer was closed; else ok, messages or not.
  Status ParsePOKFile(const memview& bytes);
  // One line with its 0-based index; false ends the parse.
  bool ParsePOKLine(std::string_view line, std::size_t index);
  // Trainers, messages and source dropped (the host does it before reading a
  // snapshot and when its machine is created or destroyed).
  void Clear();

  // Every trainer closed by a Z line, in file order, valid or not.
  const std::vector<Trainer>& GetTrainers() const { return trainers_; }
  // The messages of the last parse, each ending in a line feed.
  const std::string& GetMessages() const { return messages_; }
  std::uint32_t GetValidCount() const { return valid_count_; }

 private:
  void Write(const std::string& message) { message_stream_ << message << '\n'; }
  // Reads the four numbers of a five-field poke line and appends the poke to
  // `m_trainer`, or marks the trainer invalid.
  void AddPoke(std::string_view line);
  // The trainer is invalid; the first problem is the one it keeps.
  void SetProblem(const std::string& problem);

  MachineProvider machine_;
  std::shared_ptr<DataSource> source_;
  std::vector<Trainer> trainers_;
  std::size_t line_number_ = 0;
  std::uint32_t valid_count_ = 0;
  std::uint32_t user_value_count_ = 0;
  Trainer m_trainer;
  bool in_trainer_ = false;
  bool end_seen_ = false;
  std::vector<std::string_view> fields_;
  std::string messages_;
  std::ostringstream message_stream_;
};
