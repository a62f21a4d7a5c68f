// The content digest that tells whether a file still holds the bytes a run
// read or wrote: the 128-bit XXH3 hash of the bytes, written as 32
// lower-case hexadecimal digits. It is taken while the bytes pass once,
// so that no file is read a second time to learn whether it changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

struct ContentDigest {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// The name of the digest where a report records one.
inline constexpr std::string_view kContentDigestName = "xxh3_128";

// 32 lower-case hexadecimal digits, the high half first.
std::string content_digest_text(const ContentDigest& digest);
// The digest of such a text; none for any other text (upper-case digits
// included).
std::optional<ContentDigest> parse_content_digest(std::string_view text);

// The digest of bytes held whole.
ContentDigest digest_bytes(std::string_view bytes);

// The digest of bytes that arrive in pieces, in order: the same digest as
// digest_bytes of the pieces joined.
class ContentDigester {
 public:
  ContentDigester();
  ContentDigester(ContentDigester&&) noexcept;
  ContentDigester& operator=(ContentDigester&&) noexcept;
  ~ContentDigester();

  void update(std::string_view piece);
  ContentDigest finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quelt
