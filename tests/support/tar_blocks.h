// TAR archives built block by block for tests of the TAR reader: headers
// with chosen fields and checksums, data padded to blocks, the end block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quelt::testing {

inline constexpr std::size_t kTestTarBlock = 512;

struct TarHeaderFields {
  std::string name;
  std::uint64_t size = 0;
  char type = '0';
  bool ustar = true;           // the POSIX magic "ustar\0" and version "00"
  std::string prefix;          // with the POSIX magic only
  bool gnu_sparse_extension = false;
};

inline void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
  std::string digits(width - 1, '0');
  for (std::size_t index = width - 1; index-- > 0;) {
    digits[index] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block.replace(offset, width - 1, digits);
  block[offset + width - 1] = '\0';
}

// Writes the checksum over the block as it stands, checksum field as spaces.
inline void seal_tar_checksum(std::string& block) {
  block.replace(148, 8, 8, ' ');
  std::uint64_t sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  put_octal(block, 148, 7, sum);
  block[155] = ' ';
}

inline std::string tar_header(const TarHeaderFields& fields) {
  std::string block(kTestTarBlock, '\0');
  block.replace(0, std::min<std::size_t>(fields.name.size(), 100), fields.name.substr(0, 100));
  put_octal(block, 100, 8, 0644);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  put_octal(block, 124, 12, fields.size);
  put_octal(block, 136, 12, 0);
  block[156] = fields.type;
  if (fields.ustar) {
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    block.replace(345, std::min<std::size_t>(fields.prefix.size(), 155), fields.prefix.substr(0, 155));
  }
  if (fields.gnu_sparse_extension) block[482] = 1;
  seal_tar_checksum(block);
  return block;
}

inline std::string tar_padded(std::string_view data) {
  std::string out(data);
  out.append((kTestTarBlock - data.size() % kTestTarBlock) % kTestTarBlock, '\0');
  return out;
}

// A header and its data.
inline std::string tar_file(const std::string& name, std::string_view data, char type = '0') {
  TarHeaderFields fields;
  fields.name = name;
  fields.size = data.size();
  fields.type = type;
  return tar_header(fields) + tar_padded(data);
}

// One PAX record: its length counts itself.
inline std::string pax_record(std::string_view keyword, std::string_view value) {
  const std::size_t body = 1 + keyword.size() + 1 + value.size() + 1;
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(keyword) + "=" + std::string(value) + "\n";
}

inline std::string pax_header(std::string_view records, char type = 'x') {
  return tar_file("PaxHeader", records, type);
}

inline std::string tar_end() { return std::string(2 * kTestTarBlock, '\0'); }

}  // namespace quelt::testing
