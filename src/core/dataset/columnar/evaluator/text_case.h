// The case conversion of str_case: only the ASCII letters change, so the
// result has the byte length of the input.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

enum class CaseMode : std::uint8_t;
struct AsciiSet;

// upper and lower change every letter; sentence raises the first character
// of the text and lowers the rest; title starts a word at every run of ASCII
// letters; proper raises the first character and every one that follows a
// delimiter (the character before it compared in its lower-case form).
std::string apply_text_case(std::string_view text, CaseMode to, const AsciiSet& delimiters);

}  // namespace quelt
