// The JSON-like literal that quotes a compound value in a finding (the
// shorthand a long form restates): null, true, false, numbers, texts in
// double quotes with JSON-style escapes, [a, b] and {"k": v}.
//
// Not the notation messages quote values in elsewhere (render_node_literal,
// path_render.h, which writes None, True and single-quoted texts): the two
// are distinct and each has its own readers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/schema/validation_failure.h"

namespace quelt {

class Document;

// The literal of the node at `node`; callers pass level 0. A text at level 0
// is given back as it is; texts below it are quoted. Fails with DepthLimit
// when a node stands more than 128 levels below.
std::expected<std::string, ValidationFailure> render_literal(const Document& document,
                                                             std::uint64_t node,
                                                             std::uint32_t level);

// A finite double as render_literal writes it: the shortest decimal that
// reads back the same, plain with at least one fractional digit ("1.0",
// "0.5") when zero or when the magnitude is at least 0.0001 and below 1e16,
// else with an exponent without a plus sign ("1e16", "1.5e-5").
std::string render_literal_float(double value);

}  // namespace quelt
