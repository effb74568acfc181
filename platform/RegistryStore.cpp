#include "platform/RegistryStore.h"

#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>

#include "platform/InterruptSignal.h"
#include "platform/KnownFolders.h"
#include "platform/RegularFile.h"
#include "platform/RunInputs.h"
#include "platform/TemporaryFile.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::string_view kLocalMachine = "HKLM\\";
constexpr std::string_view kCurrentUser = "HKCU\\";
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kBinaryPrefix = "hex:";

std::string SectionName(RegistryRoot root, std::string_view key) {
  return std::string(root == RegistryRoot::local_machine ? kLocalMachine : kCurrentUser) +
         std::string(key);
}

// What an INI line can carry unchanged: no control bytes, no blanks at the
// ends (the reader trims them), none of the characters listed.
bool Storable(std::string_view text, std::string_view forbidden) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return std::none_of(text.begin(), text.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || forbidden.find(c) != std::string_view::npos;
  });
}

bool ParseHex(std::string_view digits, std::uint32_t& value) {
  if (digits.empty() || digits.size() > 8) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return error == std::errc() && end == digits.data() + digits.size();
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

std::string EncodeString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      AppendHexByte(out, byte);
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::optional<std::string> DecodeString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\' || text[i] == '"') {
      out += text[i];
    } else if (text[i] == 'x' && i + 2 < text.size()) {
      std::uint32_t byte = 0;
      if (!ParseHex(text.substr(i + 1, 2), byte)) return std::nullopt;
      out += static_cast<char>(byte);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string EncodeValue(const RegistryValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return EncodeString(*text);
  if (const auto* dword = std::get_if<std::uint32_t>(&value)) {
    std::string out(kDwordPrefix);
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(*dword >> shift) & 0x0F];
    return out;
  }
  std::string out(kBinaryPrefix);
  for (const std::uint8_t byte : std::get<std::vector<std::uint8_t>>(value)) {
    if (out.size() > kBinaryPrefix.size()) out += ',';
    AppendHexByte(out, byte);
  }
  return out;
}

std::optional<RegistryValue> DecodeValue(std::string_view text) {
  if (text.starts_with('"')) {
    auto decoded = DecodeString(text);
    if (!decoded) return std::nullopt;
    return RegistryValue(std::move(*decoded));
  }
  if (text.starts_with(kDwordPrefix)) {
    std::uint32_t dword = 0;
    if (!ParseHex(text.substr(kDwordPrefix.size()), dword)) return std::nullopt;
    return RegistryValue(dword);
  }
  if (text.starts_with(kBinaryPrefix)) {
    text.remove_prefix(kBinaryPrefix.size());
    std::vector<std::uint8_t> bytes;
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      std::uint32_t byte = 0;
      if (!ParseHex(text.substr(0, comma), byte) || byte > 0xFF) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(byte));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
      if (text.empty()) return std::nullopt;  // a trailing comma
    }
    return RegistryValue(std::move(bytes));
  }
  return std::nullopt;
}

bool KnownRoot(std::string_view section) {
  for (const std::string_view root : {kLocalMachine, kCurrentUser})
    if (section.size() > root.size() && EqualsIgnoreCaseAscii(section.substr(0, root.size()), root))
      return true;
  return false;
}

// How much is read, and how many lines are taken, between two looks at
// whether the load should stop.
constexpr std::size_t kSliceBytes = 64 * 1024;
constexpr std::size_t kLinesPerSlice = 4096;

// The whole content of the file at `path`: error_opening_file when it is no
// regular file (a pipe is never opened) or cannot be read, cancelled when
// `stopped` says so before the end.
Status ReadRegularFile(const std::filesystem::path& path, std::string& text, const std::function<bool()>& stopped) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return Status::error_opening_file;
  Status status = Status::ok;
  for (;;) {
    if (stopped()) {
      status = Status::cancelled;
      break;
    }
    const std::size_t size = text.size();
    text.resize(size + kSliceBytes);
    const ssize_t got = ::read(fd, text.data() + size, kSliceBytes);
    text.resize(size + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) status = Status::error_opening_file;
      break;
    }
  }
  ::close(fd);
  return status;
}

// What the classic locale counts as blanks, which the ends of a line, a key
// path and a value lose.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Whether two of a key's values have one name, ignoring ASCII case: a key
// of many values is checked in time that grows little faster than their
// number.
bool NamesRepeat(const std::vector<std::pair<std::string, RegistryValue>>& values) {
  constexpr std::size_t kFew = 8;
  if (values.size() <= kFew) {
    for (std::size_t i = 1; i < values.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (EqualsIgnoreCaseAscii(values[i].first, values[j].first)) return true;
    return false;
  }
  std::vector<std::string> names;
  names.reserve(values.size());
  for (const auto& [name, unused] : values) names.push_back(ToUpperAscii(name));
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

std::filesystem::path RegistryStore::DefaultPath() {
  const char* overridden = std::getenv("GLIMMERBOX_REGISTRY_FILE");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  const std::filesystem::path config = RoamingAppDataFolder();
  return config.empty() ? config : config / "glimmerbox2" / "registry.ini";
}

Status RegistryStore::Load(const std::filesystem::path& file) {
  return Load(file, [] { return InterruptSignal() != 0; });
}

// The file is read line by line as boost's INI reader reads it (the saves
// are written by its writer), in time that grows with the file's size; that
// reader, at some microseconds a line, would keep a start waiting on a large
// file. Lines lose the blanks at their ends; empty lines and those that
// start with ';' or '#' are passed over. "[name]" starts a key, whatever
// follows the ']'; "name=value" is a value of the key above it, the name and
// the value losing their blanks too. A key without values is dropped as if
// it were not there, but not before a key of exactly its name met earlier
// has rejected the file. A value outside any key, a line that is neither, a
// key or a value name met twice in the file (ignoring ASCII case), an
// unknown root and a value that does not decode all reject the whole file.
Status RegistryStore::Load(const std::filesystem::path& file, const std::function<bool()>& stopped) {
  keys_.clear();
  positions_.clear();
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return Status::ok;
  std::string text;
  if (const Status read = ReadRegularFile(file, text, stopped); read != Status::ok) return read;
  // The file is saved again from what was read: no output of the run may replace it meanwhile.
  NoteKeptFile(file);
  std::vector<Key> keys;
  std::unordered_map<std::string, std::size_t> positions;  // of the keys kept, by name in upper case
  bool inKey = false;
  // The last key is kept once it is known to have values: its name is then
  // one the file must not give again.
  const auto keepLastKey = [&] {
    if (!inKey) return true;
    if (keys.back().values.empty()) {
      keys.pop_back();
      return true;
    }
    return KnownRoot(keys.back().section) && !NamesRepeat(keys.back().values) &&
           positions.emplace(ToUpperAscii(keys.back().section), keys.size() - 1).second;
  };
  std::string_view rest = text;
  for (std::size_t lines = 1; !rest.empty(); ++lines) {
    if (lines % kLinesPerSlice == 0 && stopped()) return Status::cancelled;
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos || !keepLastKey()) return Status::malformed;
      const std::string_view section = Trim(line.substr(1, close - 1));
      if (const auto known = positions.find(ToUpperAscii(section));
          known != positions.end() && keys[known->second].section == section)
        return Status::malformed;
      keys.push_back(Key{std::string(section), {}});
      inKey = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inKey || equals == std::string_view::npos || equals == 0) return Status::malformed;
    const std::string_view name = Trim(line.substr(0, equals));
    auto value = DecodeValue(Trim(line.substr(equals + 1)));
    if (!value) return Status::malformed;
    keys.back().values.emplace_back(std::string(name), std::move(*value));
  }
  if (!keepLastKey()) return Status::malformed;
  keys_ = std::move(keys);
  positions_ = std::move(positions);
  return Status::ok;
}

Status RegistryStore::Save(const std::filesystem::path& file) const {
  boost::property_tree::ptree tree;
  for (const Key& key : keys_) {
    boost::property_tree::ptree& section =
        tree.push_back({key.section, boost::property_tree::ptree()})->second;
    for (const auto& [name, value] : key.values)
      section.push_back({name, boost::property_tree::ptree(EncodeValue(value))});
  }
  std::ostringstream text;
  try {
    boost::property_tree::write_ini(text, tree);
  } catch (const boost::property_tree::ini_parser_error&) {
    return Status::error_saving_file;
  }
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  // The shared temporary-file rule; a link to the file is written through.
  TemporaryFile temporary;
  if (!temporary.Create(WriteTarget(file))) return Status::error_saving_file;
  const std::string bytes = text.str();
  if (temporary.Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
    temporary.MoveIntoPlace(error);
  return temporary.IsOpen() || error ? Status::error_saving_file : Status::ok;
}

const RegistryStore::Key* RegistryStore::FindKey(std::string_view section) const {
  const auto found = positions_.find(ToUpperAscii(section));
  return found == positions_.end() ? nullptr : &keys_[found->second];
}

RegistryStore::Key* RegistryStore::FindKey(std::string_view section) {
  return const_cast<Key*>(std::as_const(*this).FindKey(section));
}

bool RegistryStore::HasKey(RegistryRoot root, std::string_view key) const {
  return FindKey(SectionName(root, key)) != nullptr;
}

const RegistryValue* RegistryStore::Find(RegistryRoot root, std::string_view key,
                                         std::string_view name) const {
  const Key* found = FindKey(SectionName(root, key));
  if (found == nullptr) return nullptr;
  for (const auto& [known, value] : found->values)
    if (EqualsIgnoreCaseAscii(known, name)) return &value;
  return nullptr;
}

bool RegistryStore::Set(RegistryRoot root, std::string_view key, std::string_view name,
                        RegistryValue value) {
  if (!Storable(key, "[]") || !Storable(name, "=") || name.front() == ';' || name.front() == '#' ||
      name.front() == '[')
    return false;
  const std::string section = SectionName(root, key);
  Key* found = FindKey(section);
  if (found == nullptr) {
    positions_.emplace(ToUpperAscii(section), keys_.size());
    found = &keys_.emplace_back(Key{section, {}});
  }
  for (auto& [known, stored] : found->values) {
    if (EqualsIgnoreCaseAscii(known, name)) {
      stored = std::move(value);
      return true;
    }
  }
  found->values.emplace_back(std::string(name), std::move(value));
  return true;
}

bool RegistryStore::Remove(RegistryRoot root, std::string_view key, std::string_view name) {
  Key* found = FindKey(SectionName(root, key));
  if (found == nullptr) return false;
  auto& values = found->values;
  const auto it = std::find_if(values.begin(), values.end(),
                               [&](const auto& entry) { return EqualsIgnoreCaseAscii(entry.first, name); });
  if (it == values.end()) return false;
  values.erase(it);
  if (values.empty()) {
    keys_.erase(keys_.begin() + (found - keys_.data()));
    Reindex();
  }
  return true;
}

void RegistryStore::Reindex() {
  positions_.clear();
  for (std::size_t position = 0; position < keys_.size(); ++position)
    positions_.emplace(ToUpperAscii(keys_[position].section), position);
}

}  // namespace platform
