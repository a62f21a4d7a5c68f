// How the run driver reaches its inputs: the resources the host registered
// under an input's name, and the input's declared location through the
// resource port.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/file/content_digest.h"
#include "core/file/file_format.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class ColumnTable;

// A declared input as the driver reads it.
struct RunInputDeclaration {
  std::string name;
  std::string location;  // the declared path
  FileFormat format = FileFormat::Unknown;
  friend bool operator==(const RunInputDeclaration&, const RunInputDeclaration&) = default;
};

// A resource the host registered under an input's name: a table it decoded
// itself, or bytes, and its size, with the digest of the bytes the run
// records for it (none for a table the host decoded).
struct HostInput {
  std::shared_ptr<const ColumnTable> table;
  SharedBytes bytes;
  std::uint64_t size = 0;
  std::optional<ContentDigest> digest;
};

// A table already decoded: the output of a producer that ran earlier in the
// same call, with the size and digest of the file that producer publishes,
// which the run records for the input as if it had read that file.
struct ProvidedInput {
  std::shared_ptr<const ColumnTable> table;
  std::uint64_t bytes = 0;
  std::optional<ContentDigest> digest;
};

// Why an input read again is not the input the run read.
enum class InputRereadLoss : std::uint8_t {
  Gone = 0,     // nothing is found where it was read
  Changed = 1,  // something else is found there, or it cannot be read
};

// An input read again where the run read it, for what is written of it
// once the run has let its bytes go. The answer is the bytes the run read
// or a loss, never other bytes.
class InputReread {
 public:
  virtual ~InputReread() = default;
  virtual std::expected<SharedBytes, InputRereadLoss> read_again() const = 0;
};

// An input's bytes as read, with the digest taken while they were read and
// how to read them again (none when they cannot be read again).
struct InputBytes {
  SharedBytes bytes;
  std::optional<ContentDigest> digest;
  std::shared_ptr<const InputReread> again;
};

// The provided tables by input name.
using ProvidedInputTables = std::map<std::string, ProvidedInput, std::less<>>;

class RunResourceAccess {
 public:
  virtual std::optional<HostInput> host_input(std::string_view name) = 0;
  // Where the input lies, the answer released at once.
  virtual std::expected<void, FileResolveError> locate_input(const RunInputDeclaration& input) = 0;
  // The input's bytes, read under the source budget.
  virtual std::expected<InputBytes, FileResolveError> read_input(
      const RunInputDeclaration& input) = 0;

 protected:
  ~RunResourceAccess() = default;
};

}  // namespace quelt
