/*
 * Reads a text of pokes into a list of trainers and collects messages about bad lines.
 * LoadTrainers drops the old results, loads the source and passes its bytes to ParsePOKFile, which
 * needs a machine and hands the lines to ParsePOKLine. An N line opens m_trainer, M and Z lines
 * add pokes to it through AddPoke, and Z also stores it. A bad number marks the open trainer as
 * not valid and reading goes on, while a line out of its place ends the reading. Messages gather
 * in message_stream_ and move to messages_ at the end.
 */
#include "snapshot/SGDPokeManager.h"

#include <array>
#include <charconv>
#include <limits>
#include <new>
#include <utility>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/Lines.h"
#include "machine/Machine.h"

namespace {

constexpr std::size_t kPokeFields = 5;
constexpr std::uint32_t kMaxBank = 15;
constexpr std::uint32_t kMaxAddress = 65535;
constexpr std::uint32_t kMaxOld = 255;
// Bank bit 3: the byte is wherever the current memory map shows the address.
constexpr std::uint32_t kAnyPageBit = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A number as C's strtol reads one in base 10: white space, a sign, the
// digits; whatever follows them is ignored. False when there are no digits or
// the number lies outside the signed 32-bit range.
bool ReadNumber(std::string_view field, std::int64_t& value) {
  std::size_t i = 0;
  while (i < field.size() && (IsBlank(field[i]) || field[i] == '\n' || field[i] == '\v' || field[i] == '\f' ||
                              field[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  // from_chars accepts no sign for an unsigned type, so one sign is consumed here; a second, as in
  // "+-5", fails for want of digits.
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(field.data() + i, field.data() + field.size(), magnitude);
  if (error != std::errc{}) return false;
  // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
  if (magnitude > limit) return false;
  value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// The three texts one after another (built by appending: GCC 12 warns
// falsely about `"literal" + std::string` temporaries).
std::string Concat(std::string_view first, std::string_view second, std::string_view third = {}) {
  std::string text;
  text.reserve(first.size() + second.size() + third.size());
  text.append(first).append(second).append(third);
  return text;
}

// Ranges are compared as unsigned 32-bit numbers: a negative one is too big.
bool Above(std::int64_t value, std::uint32_t limit) { return static_cast<std::uint32_t>(value) > limit; }

}  // namespace

SGDPokeManager::SGDPokeManager(MachineProvider machine) : machine_(std::move(machine)) {}

void SGDPokeManager::Clear() {
  trainers_.clear();
  message_stream_.str({});
  messages_.clear();
  source_.reset();
}

Status SGDPokeManager::LoadTrainers(std::shared_ptr<DataSource> source) {
  trainers_.clear();
  message_stream_.str({});
  messages_.clear();
  source_ = std::move(source);
  // The old trainers are already gone here, so a null source also empties the list.
  if (!source_) return Status::bad_param;
  try {
    source_->acceptedExtensions = {".pok"};
    const Status loaded = source_->Load(source_->data, kMaxFileSize);
    if (loaded != Status::ok) return loaded;
    return ParsePOKFile(source_->data);
  } catch (const std::bad_alloc&) {
    // A file of up to 16 MiB of short lines: only memory can run out here.
    trainers_.clear();
    GlimmyLog::Instance().Log(2, "[POKE] Out of memory reading \"" + source_->GetLocationUtf8() + "\"");
    return Status::out_of_memory;
  }
}

Status SGDPokeManager::ParsePOKFile(const memview& bytes) {
  line_number_ = 1;
  valid_count_ = 0;
  user_value_count_ = 0;
  in_trainer_ = false;
  end_seen_ = false;
  if (!machine_ || !machine_()) return Status::hardware_not_present;

  utils::ForEachLine(bytes, [this](std::string_view& line, std::size_t index) { return ParsePOKLine(line, index); });
  // Also written when a misplaced line ended the reading early, since no Y was reached then.
  if (!end_seen_) Write("Missing 'Y' file end marker");
  messages_ = message_stream_.str();
  message_stream_.str({});
  // Trainers with a problem stay in the list, yet a file without a single valid one counts as
  // malformed.
  return valid_count_ == 0 ? Status::malformed : Status::ok;
}

bool SGDPokeManager::ParsePOKLine(std::string_view line, std::size_t index) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  line_number_ = index + 1;
  const std::string number = std::to_string(line_number_);
  if (line.empty()) {
    Write("Empty line #" + number);
    return true;
  }

  const char code = line.front();
  // Tested before the length check, because a Y may stand alone on its line.
  if (code == 'Y') {
    end_seen_ = true;
    if (in_trainer_) {
      // The open trainer is not kept.
      Write("Missing m_trainer endmarker 'Z' at line #" + number);
      in_trainer_ = false;
    }
    return false;
  }

  if (line.size() == 1) {
    Write("Line #" + number + " is too short");
  } else if (code == 'N') {
    if (in_trainer_) {
      Write("Nested m_trainer at line #" + number);
      return false;
    }
    in_trainer_ = true;
    m_trainer = Trainer{};
    m_trainer.name = std::string(line.substr(1));
    user_value_count_ = 0;
    return true;
  } else if (code == 'M' || code == 'Z') {
    if (!in_trainer_) {
      Write("Got a poke line outside of a N-Z set at line #" + number);
      return false;
    }
    // The fields are views into the line, so AddPoke has to use them before this call returns.
    fields_.clear();
    std::size_t start = 0;
    // The extra pass at the line's end closes the last field. "M 8 23296 7 0" gives five fields;
    // two blanks in a row give an empty field between them, which raises the count to six.
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || IsBlank(line[i])) {
        fields_.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    if (fields_.size() != kPokeFields) {
      Write("Expected 5 parameters on line #" + number + ", but got " + std::to_string(fields_.size()) + ":");
      Write(Concat("  ", line));
      return false;
    }
    // A poke with a bad number is left out, but a Z line still closes and stores its trainer.
    AddPoke(line);
    if (code == 'Z') {
      in_trainer_ = false;
      trainers_.push_back(m_trainer);
      if (m_trainer.valid) ++valid_count_;
    }
    return true;
  }

  Write(Concat("Unrecognised code '", std::string_view(&code, 1), "' at line #") + number + ":");
  Write(Concat("\"", line, "\""));
  return true;
}

void SGDPokeManager::SetProblem(const std::string& problem) {
  // The first problem is the one kept, and the trainer stays not valid until an N line starts a
  // new one.
  if (m_trainer.problem.empty()) m_trainer.problem = problem;
  m_trainer.valid = false;
}

void SGDPokeManager::AddPoke(std::string_view line) {
  const std::string number = std::to_string(line_number_);
  std::array<std::int64_t, 4> values{};  // bank, address, value, old
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!ReadNumber(fields_[i + 1], values[i])) {
      Write("Invalid value on line #" + number);
      Write(Concat("  ", line));
      SetProblem("Contains an invalid value");
      return;
    }
  }
  const auto [bank, address, value, old] = values;
  // These limits let the casts below keep address, bank and old whole. kUserValue itself passes,
  // since it marks a value left to the user.
  if (Above(bank, kMaxBank) || Above(address, kMaxAddress) || Above(value, kUserValue) || Above(old, kMaxOld)) {
    Write("Value out of range on line #" + number);
    Write(std::string(line));
    SetProblem("Value out of range");
    return;
  }

  if (value == kUserValue) {
    m_trainer.hasUserValue = true;
    // A second user value spoils the trainer, but its poke is still added.
    if (++user_value_count_ > 1) SetProblem("Multiple user values in m_trainer");
  }

  Poke poke;
  poke.address = static_cast<std::uint16_t>(address);
  poke.bank = static_cast<std::uint8_t>(bank);
  poke.old = static_cast<std::uint8_t>(old);
  if (Machine* machine = machine_ ? machine_() : nullptr) {
    PageDescriptor where;
    where.address = poke.address;
    // Bank 5 has bit 3 clear and selects RAM page 5; bank 8 has it set, so the page is left unset.
    if ((bank & kAnyPageBit) == 0) where.ramPage = static_cast<RAMPage>(bank);
    poke.found = machine->ReadPagedByte(where);
  }
  // A user value has no number of its own yet, so the poke starts with the byte just read from
  // memory.
  poke.value = value == kUserValue ? poke.found : static_cast<std::uint8_t>(value);
  m_trainer.pokes.push_back(poke);
}
