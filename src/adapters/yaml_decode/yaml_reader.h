// The restricted YAML reader: the bytes of one document to its events.
//
// It admits ASCII text of at most 8 MiB holding one document, without
// anchors, aliases or explicit tags, and with at most 64 nested collections.
// Characters beyond ASCII are written as escapes in double-quoted scalars;
// escapes of UTF-16 surrogates (such as \uD83D) cannot become UTF-8, so the
// reader hands such values over as code points for the decoder to report.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "adapters/yaml_decode/yaml_event.h"
#include "adapters/yaml_decode/yaml_events.h"

namespace quelt {

// A text longer than `byte_limit` is refused with `spec_bytes` before anything
// else is looked at. The reading writes into the memory of `recycled`, as
// parse_yaml_events does.
std::expected<YamlEvents, YamlDecodeFailure> parse_yaml_text(
    std::string_view text, std::uint64_t byte_limit = kSpecBytesLimit, YamlEvents recycled = {});

// The events parse_yaml_text gives for the text, handed to `sink` one by
// one as they are read, without keeping them: the failure it would give,
// if any, once the text is read. A text that escapes a surrogate is read
// whole first and its events handed over after.
std::optional<YamlDecodeFailure> read_yaml_text(std::string_view text, std::uint64_t byte_limit,
                                                YamlEventSink& sink);

// A scalar read twice, with each escaped surrogate c rewritten first to
// c + 0x800 and then to c + 0x1000: the value as text when both readings
// agree, as code points with the surrogates restored when they differ only
// there, or nothing when they differ otherwise.
struct RecoveredScalar {
  std::variant<std::string, std::u32string> value;
  std::uint64_t surrogate_count = 0;
};
std::optional<RecoveredScalar> recover_surrogate_code_points(std::string_view first,
                                                             std::string_view second);

}  // namespace quelt
