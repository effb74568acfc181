/*
 * Loads the whole store file once, at construction, and answers reads from that copy until it is
 * closed, so later changes to the file go unseen.
 */
#include "platform/RegistryKey.h"

namespace platform {

RegistryKey::RegistryKey(RegistryRoot root, std::string_view key)
    : RegistryKey(RegistryStore::DefaultPath(), root, key) {}

RegistryKey::RegistryKey(const std::filesystem::path& storeFile, RegistryRoot root,
                         std::string_view key)
    : root_(root), key_(key) {
  // Load also gives ok for a missing file, with an empty store, so HasKey is what leaves the key
  // failed then.
  if (!storeFile.empty() && store_.Load(storeFile) == Status::ok && store_.HasKey(root_, key_))
    state_ = State::open;
}

bool RegistryKey::ReadString(std::string_view name, std::string& out) const {
  if (state_ != State::open) return false;
  const RegistryValue* value = store_.Find(root_, key_, name);
  const auto* text = value == nullptr ? nullptr : std::get_if<std::string>(value);
  // Null for a DWORD or binary value too; `out` is then left untouched.
  if (text == nullptr) return false;
  // Only the value's own bytes are looked at, and a NUL ends the text there.
  out.assign(text->data(), std::min(text->size(), text->find('\0')));
  return true;
}

bool RegistryKey::ReadBaseFolder(std::string& out) const { return ReadString("Base Folder", out); }

void RegistryKey::Close() {
  // A failed key stays failed rather than becoming closed.
  if (state_ != State::open) return;
  store_ = RegistryStore();
  state_ = State::closed;
}

}  // namespace platform
