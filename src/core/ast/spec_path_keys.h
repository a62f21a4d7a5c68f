// Rendered spec paths built from keys alone, for places that name an entry
// of the document without holding its spec path arena.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// Appends a document key or member identity to a rendered path, as
// render_spec_path writes it: ".key" for a plain key, "['…']" otherwise.
void append_spec_path_key(std::string& path, std::string_view key);

// The rendered path of the entry `identity` of the list field `list_field`
// ("intermediates.firstex", "rows['a b']").
std::string member_spec_path(std::string_view list_field, std::string_view identity);

}  // namespace quelt
