/*
 * Writes a YAML decode failure as the name of its reason followed by the details that reason
 * carries. A reason that none of the branches matches is written as Malformed.
 */
#include "support/failure_text.h"

#include <sstream>

namespace quelt {

namespace {

std::string position_text(const YamlPosition& position) {
  std::ostringstream out;
  out << "@" << position.offset << " " << position.line << ":" << position.column;
  return out.str();
}

}  // namespace

std::string failure_text(const YamlDecodeFailure& failure) {
  std::ostringstream out;
  if (auto* syntax = std::get_if<YamlDecodeFailure::Syntax>(&failure.reason)) {
    out << "Syntax(\"" << syntax->message << "\" " << position_text(syntax->position) << ")";
  } else if (auto* non_ascii = std::get_if<YamlDecodeFailure::NonAscii>(&failure.reason)) {
    out << "NonAscii(" << position_text(non_ascii->position) << ")";
  } else if (auto* limit = std::get_if<YamlDecodeFailure::Limit>(&failure.reason)) {
    out << "Limit(" << limit->limit.resource << " " << limit->limit.limit;
    if (limit->limit.actual) out << " " << *limit->limit.actual;
    out << ")";
  } else if (auto* escapes = std::get_if<YamlDecodeFailure::SurrogateEscapes>(&failure.reason)) {
    out << "SurrogateEscapes(";
    for (const SurrogateEscape& escape : escapes->escapes) {
      // The stream keeps std::hex until it is reset, so without std::dec the index of the next
      // escape would be in hexadecimal too, 10 as "a".
      out << escape.path << " " << escape.index << " " << std::hex << escape.code_point << std::dec
          << ";";
    }
    out << ")";
  } else {
    out << "Malformed";
  }
  return out.str();
}

}  // namespace quelt
