/*
 * Appends findings to a decoding's context in call order, without merging repeats. The path is
 * copied, so a caller may pass a temporary, and the form without detail leaves that member unset.
 */
#include "core/document_decoding/decode_finding.h"

namespace quelt {

void record_decode_finding(DecodeContext& context, std::string_view path, std::uint64_t node,
                           DecodeFindingKind kind) {
  context.findings.push_back(DecodeFinding{std::string(path), std::nullopt, node, kind});
}

void record_decode_finding_with_detail(DecodeContext& context, std::string_view path,
                                       std::uint64_t node, DecodeFindingKind kind,
                                       std::string detail) {
  context.findings.push_back(DecodeFinding{std::string(path), std::move(detail), node, kind});
}

}  // namespace quelt
