#include "core/dataset/columnar/evaluator/text_case.h"

#include "core/ast/ast_node.h"
#include "core/calls/str_case_call.h"

namespace quelt {
namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so working
// byte by byte changes exactly the ASCII letters and treats any other
// character as a non-letter, as a walk over characters would.
char raise_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string apply_text_case(std::string_view text, CaseMode to, const AsciiSet& delimiters) {
  std::string out;
  out.reserve(text.size());
  bool in_word = false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    switch (to) {
      case CaseMode::Upper:
        out.push_back(raise_ascii(c));
        break;
      case CaseMode::Lower:
        out.push_back(lower_ascii(c));
        break;
      case CaseMode::Sentence:
        out.push_back(index == 0 ? raise_ascii(c) : lower_ascii(c));
        break;
      case CaseMode::Title: {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
          out.push_back(in_word ? lower_ascii(c) : raise_ascii(c));
          in_word = true;
        } else {
          out.push_back(c);
          in_word = false;
        }
        break;
      }
      case CaseMode::Proper: {
        const auto before =
            static_cast<unsigned char>(index == 0 ? 0 : lower_ascii(text[index - 1]));
        const bool starts_word = index == 0 || (before < 128 && delimiters.contains(before));
        out.push_back(starts_word ? raise_ascii(c) : lower_ascii(c));
        break;
      }
    }
  }
  return out;
}

}  // namespace quelt
