/*
 * Computes 128-bit content hashes, whole or piece by piece, and converts them to and from text.
 * Both hashing paths end in digest_of, so they fill the halves alike. A ContentDigester is ready
 * once constructed; finish only reads the state, so more updates may follow it. A moved-from
 * digester has no state and must be assigned a new one before use.
 */
#include "core/file/content_digest.h"

// The state type is complete only with the static linking interface.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace quelt {

namespace {

ContentDigest digest_of(const XXH128_hash_t& hash) { return ContentDigest{hash.high64, hash.low64}; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string content_digest_text(const ContentDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int index = 0; index < 16; ++index) {
    // Index 0 is the lowest four bits of a half, so digits are placed from the right: at 15 for
    // high and at 31 for low.
    text[static_cast<std::size_t>(15 - index)] = kDigits[(digest.high >> (4 * index)) & 0xF];
    text[static_cast<std::size_t>(31 - index)] = kDigits[(digest.low >> (4 * index)) & 0xF];
  }
  return text;
}

std::optional<ContentDigest> parse_content_digest(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  ContentDigest digest;
  for (std::size_t index = 0; index < 32; ++index) {
    const int value = hex_value(text[index]);
    if (value < 0) return std::nullopt;
    std::uint64_t& half = index < 16 ? digest.high : digest.low;
    half = (half << 4) | static_cast<std::uint64_t>(value);
  }
  return digest;
}

ContentDigest digest_bytes(std::string_view bytes) {
  return digest_of(XXH3_128bits(bytes.data(), bytes.size()));
}

struct ContentDigester::State {
  XXH3_state_t hash;
};

ContentDigester::ContentDigester() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->hash);
}
// The moves and the destructor are defaulted here, after State is complete, because unique_ptr
// needs the full type to delete it.
ContentDigester::ContentDigester(ContentDigester&&) noexcept = default;
ContentDigester& ContentDigester::operator=(ContentDigester&&) noexcept = default;
ContentDigester::~ContentDigester() = default;

void ContentDigester::update(std::string_view piece) {
  // An empty view may carry a null pointer, and it adds nothing to the hash.
  if (!piece.empty()) XXH3_128bits_update(&state_->hash, piece.data(), piece.size());
}

ContentDigest ContentDigester::finish() const {
  return digest_of(XXH3_128bits_digest(&state_->hash));
}

}  // namespace quelt
