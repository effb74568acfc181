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

// The whole content of the file at `path`; false when it is no regular
// file (a pipe is never opened) or cannot be read.
bool ReadRegularFile(const std::filesystem::path& path, std::string& text) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::filesystem::path RegistryStore::DefaultPath() {
  const char* overridden = std::getenv("GLIMMERBOX_REGISTRY_FILE");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  const std::filesystem::path config = RoamingAppDataFolder();
  return config.empty() ? config : config / "glimmerbox2" / "registry.ini";
}

Status RegistryStore::Load(const std::filesystem::path& file) {
  keys_.clear();
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return Status::ok;
  std::string text;
  if (!ReadRegularFile(file, text)) return Status::error_opening_file;
  std::istringstream in(text);
  // The file is saved again from what was read: no output of the run may replace it meanwhile.
  NoteKeptFile(file);
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(in, tree);
  } catch (const boost::property_tree::ini_parser_error&) {
    return Status::malformed;
  }
  std::vector<Key> keys;
  for (const auto& [section, values] : tree) {
    // A line outside any section has no children of its own.
    if (values.empty() || !KnownRoot(section)) return Status::malformed;
    for (const Key& known : keys)
      if (EqualsIgnoreCaseAscii(known.section, section)) return Status::malformed;
    Key key{section, {}};
    for (const auto& [name, text] : values) {
      auto value = DecodeValue(text.data());
      if (!value) return Status::malformed;
      for (const auto& [known, unused] : key.values)
        if (EqualsIgnoreCaseAscii(known, name)) return Status::malformed;
      key.values.emplace_back(name, std::move(*value));
    }
    keys.push_back(std::move(key));
  }
  keys_ = std::move(keys);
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
  for (const Key& key : keys_)
    if (EqualsIgnoreCaseAscii(key.section, section)) return &key;
  return nullptr;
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
  if (found == nullptr) found = &keys_.emplace_back(Key{section, {}});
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
  if (values.empty()) keys_.erase(keys_.begin() + (found - keys_.data()));
  return true;
}

}  // namespace platform
