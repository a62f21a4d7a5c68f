// The ODM source read from a file and through the host's resources over
// arbitrary bytes. The first byte picks the file's name (plain XML, gzip XML,
// TAR or gzip TAR by suffix, or none), whether the rest is stored gzip
// compressed, and the depth and expansion budgets; both roads must give the
// same table or the same failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <zlib.h>

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/odm_xml/source/odm_read.h"
#include "adapters/public_table/public_table.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "facade/host/host_resource_provider.h"

namespace {

std::string gzip_of(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The process's scratch folder, removed with what is left in it when the
// process ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "odm_file_fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& folder() {
  static const ScratchFolder made;
  return made.path();
}

std::string outcome(const std::expected<quelt::PublicTable, quelt::OdmReadError>& read) {
  if (!read) return "error: " + quelt::odm_read_error_text(read.error());
  return "rows " + std::to_string(read->rows());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"snapshot.xml", "snapshot.xml.gz", "snapshot.tar",
                                                "snapshot.tar.gz", "snapshot.tgz", "snapshot"};
  const std::string name(kNames[(data[0] & 0x07) % 6]);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string bytes = (data[0] & 0x08) ? gzip_of(rest) : std::string(rest);
  const quelt::OdmReadOptions options{std::nullopt, 16,
                                      (data[0] & 0x10) ? std::uint64_t{512} : std::uint64_t{1} << 24,
                                      (data[0] & 0x20) ? std::uint64_t{8} : std::uint64_t{64}};

  const std::filesystem::path path = folder() / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  const std::string from_file = outcome(quelt::read_odm_from_file(path.string(), options));
  std::filesystem::remove(path);

  auto memory = std::make_shared<quelt::MemoryResolver>();
  memory->register_resource("/", name, "/" + name, std::make_shared<const std::string>(bytes));
  const std::string via_host =
      outcome(quelt::read_odm_via_host(quelt::host_resource_provider(memory), name, options));
  if (from_file != via_host) std::abort();
  return 0;
}
