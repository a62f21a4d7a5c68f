// Writes the ODM snapshot the ODM reader's benchmarks read into a file:
// `bench_odm_inputs <file> [KiB]`, by default the 268 MB document of
// bench_odm_read, for reads timed from outside the engine (bench/odm_r_read.sh).
// Prints the number of ItemData rows the document holds.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "odm/odm_snapshot.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_odm_inputs <file> [KiB]\n");
    return 2;
  }
  std::uint64_t kib = 256 * 1024 - 64;
  if (argc == 3) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kib);
    if (error != std::errc() || end != text.data() + text.size() || kib == 0) {
      std::fprintf(stderr, "the size must be a whole number of KiB above 0\n");
      return 2;
    }
  }
  const quelt::bench::OdmSnapshot snapshot = quelt::bench::odm_snapshot(kib * 1024);
  std::ofstream out(argv[1], std::ios::binary);
  out << snapshot.document;
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(snapshot.items));
  return 0;
}
