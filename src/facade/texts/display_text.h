// Texts handed to the host: printable ASCII only, with file paths shown
// relative to the working directory where they lie below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct Issue;

// Characters 32 to 126 unchanged (backslash and quote included); tab,
// newline and carriage return as \t \n \r; other characters as \xhh below
// 256, \uhhhh below 65,536 and \Uhhhhhhhh above, in lower-case hex. A byte
// that does not start a well-formed UTF-8 character is written as \xhh of
// the byte. The result is a fixed point.
std::string ascii_text(std::string_view text);

// The working directory's canonical form ("/" separators, a final "/"),
// then its text as the system reports it; each left out when it cannot be
// had. Empty when the working directory cannot be read.
std::vector<std::string> working_directory_prefixes();

// The path below one of the prefixes relative to it, else with its parent
// directory in canonical form when that directory exists, else unchanged.
std::string display_path(std::string_view path, const std::vector<std::string>& prefixes);

// "file:line:column: message [condition, RULE]", the file through
// display_path, in printable ASCII.
std::string issue_text_with_prefixes(const Issue& issue, const std::vector<std::string>& prefixes);
std::string issue_text(const Issue& issue);

}  // namespace quelt
