#include "foundation/TextFormat.h"

// The direct SHA-1 calls are deprecated in OpenSSL 3, not removed; see Crypto().
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <numeric>

#include "foundation/DynamicLibrary.h"
#include "platform/Text.h"

namespace {

// Levenshtein distance: insertions, deletions and substitutions cost 1 each.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The crypto library is opened at the first digest instead of being linked:
// mapping and relocating it (some 21,000 relocations) took about a fifth of
// glimcli's start-up page faults, and most runs never take a digest.
GLIMMERBOX_DLOPEN_NOTE("sha1", "SHA-1 digests", GLIMMERBOX_LIBCRYPTO_SONAME);

struct CryptoFunctions {
#ifndef OPENSSL_NO_DEPRECATED_3_0
  decltype(&SHA1_Init) init = nullptr;
  decltype(&SHA1_Update) update = nullptr;
  decltype(&SHA1_Final) final = nullptr;
#endif
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
};

// Null when the library or one of its calls is missing.
const CryptoFunctions* Crypto() {
  return BindOnce<CryptoFunctions>(
      GLIMMERBOX_LIBCRYPTO_SONAME, "SHA-1 digests", [](DynamicLibrary& library, CryptoFunctions& calls) {
#ifndef OPENSSL_NO_DEPRECATED_3_0
        // The library's own SHA-1 calls hash at once. The EVP road first sets
        // up OpenSSL's providers and their table of every algorithm: some 45
        // page faults and over a millisecond of each run that takes a digest.
        // A library built without them gets the EVP road.
        if (library.BindIfPresent(calls.init, "SHA1_Init") && library.BindIfPresent(calls.update, "SHA1_Update") &&
            library.BindIfPresent(calls.final, "SHA1_Final"))
          return true;
        calls = {};
#endif
        // The library's set-up would otherwise read the system's OpenSSL
        // configuration file, which a digest of file contents has no use for
        // (about a millisecond of every run that takes a digest).
        decltype(&OPENSSL_init_crypto) initialise = nullptr;
        if (library.Bind(initialise, "OPENSSL_init_crypto")) initialise(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        return library.Bind(calls.digest, "EVP_Digest") && library.Bind(calls.sha1, "EVP_sha1");
      });
}
}  // namespace

namespace utils {

std::string ToBinaryString(std::uint64_t value, unsigned minWidth) {
  return fmt::format("{:0{}b}", value, std::clamp(minWidth, 1u, 64u));
}

std::string Hex32(std::uint32_t value) { return fmt::format("{:08X}", value); }
std::string Hex8(std::uint64_t value) { return fmt::format("${:02X}", value & 0xFF); }
std::string Hex16(std::uint64_t value) { return fmt::format("${:04X}", value & 0xFFFF); }
std::string Hex32Dollar(std::uint32_t value) { return fmt::format("${:08X}", value); }
std::string Hex64(std::uint64_t value) { return fmt::format("${:016X}", value); }

std::string NumberToBase(std::int64_t value, int base) {
  const auto bits = static_cast<std::uint64_t>(value);
  switch (base) {
    case 2:
      return fmt::format("0b{}", ToBinaryString(bits));
    case 16:
      if (bits < 0x100) return Hex8(bits);
      if (bits < 0x10000) return Hex16(bits);
      if (bits < 0x100000000) return Hex32Dollar(static_cast<std::uint32_t>(bits));
      return Hex64(bits);
    default:
      return fmt::format("{}", value);
  }
}

std::string SHA1ToHex(const memview& bytes) {
  const CryptoFunctions* crypto = Crypto();
  if (crypto == nullptr) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
#ifndef OPENSSL_NO_DEPRECATED_3_0
  if (crypto->init != nullptr) {
    // These calls fail only on a null context.
    SHA_CTX context;
    crypto->init(&context);
    if (!bytes.empty()) crypto->update(&context, bytes.data(), bytes.size());
    crypto->final(digest.data(), &context);
    length = SHA_DIGEST_LENGTH;
  }
#endif
  // SHA-1 cannot fail on memory input; a failure would leave `length` 0 and give "".
  if (length == 0) {
    crypto->digest(bytes.empty() ? nullptr : bytes.data(), bytes.empty() ? 0 : bytes.size(), digest.data(), &length,
                   crypto->sha1(), nullptr);
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool SuggestNames(const std::vector<std::string>& candidates, std::string_view name, std::string& text) {
  if (name.size() > 32) return false;
  const std::string wanted = platform::ToUpperAscii(name);
  const std::size_t threshold = std::max<std::size_t>(1, wanted.size() / 2);
  std::vector<std::string> accepted;
  for (const std::string& candidate : candidates) {
    std::string upper = platform::ToUpperAscii(candidate);
    const bool prefix = wanted.size() >= 3 && upper.starts_with(wanted);
    if (prefix || EditDistance(wanted, upper) <= threshold) accepted.push_back(std::move(upper));
  }
  if (accepted.empty()) return false;
  if (!text.empty()) text += ". ";
  if (accepted.size() == 1)
    text += fmt::format("Did you mean {}?", accepted.front());
  else
    text += fmt::format("Did you mean one of the following? {}", fmt::join(accepted, ", "));
  return true;
}

std::string FramesToTimeText(std::uint64_t frames) {
  const std::uint64_t seconds = frames / 50;
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  std::string text;
  if (hours != 0) text += fmt::format("{:02}h", hours);
  if (hours != 0 || minutes != 0) text += fmt::format("{:02}m", minutes);
  text += fmt::format("{:02}s", seconds % 60);
  return text;
}

}  // namespace utils
