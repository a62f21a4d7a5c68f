/*
 * Keeps the namespace declarations in force as a stack of bindings cut into scopes, and checks
 * that namespace names are well-formed URI references. Two indexes into the stack, one by prefix
 * and one for the default namespace, hold positions with the innermost last, so a lookup reads the
 * back. bind and pop_scope must change the stack and the indexes together.
 */
#include "adapters/odm_xml/xml/xml_namespaces.h"

#include <limits>

#include "core/expression/ascii.h"

namespace quelt {

XmlNamespaceState::XmlNamespaceState() = default;
XmlNamespaceState::~XmlNamespaceState() = default;

// Remembers how many bindings exist now; pop_scope cuts back to that number.
void XmlNamespaceState::push_scope() { scopes_.push_back(bindings_.size()); }

void XmlNamespaceState::pop_scope() {
  if (scopes_.empty()) return;
  const std::size_t keep = scopes_.back();
  scopes_.pop_back();
  // Bindings are removed newest first, so the last position in the matching index is the one that
  // belongs to the binding being dropped.
  while (bindings_.size() > keep) {
    const Binding& binding = bindings_.back();
    if (binding.prefix) {
      auto found = by_prefix_.find(*binding.prefix);
      found->second.pop_back();
      // Lists are not left empty, because lookup_prefix takes the back of whatever list it finds.
      if (found->second.empty()) by_prefix_.erase(found);
    } else {
      default_bindings_.pop_back();
    }
    bindings_.pop_back();
  }
}

void XmlNamespaceState::bind(std::optional<std::string_view> prefix, std::string_view name) {
  const std::size_t index = bindings_.size();
  Binding binding;
  // The string has its own allocation, so pointers given out by the lookups stay good when
  // bindings_ grows and moves its elements. They end when the scope is popped.
  binding.name = std::make_unique<const std::string>(name);
  if (prefix) {
    binding.prefix = std::string(*prefix);
    by_prefix_[*binding.prefix].push_back(index);
  } else {
    default_bindings_.push_back(index);
  }
  bindings_.push_back(std::move(binding));
}

const std::string* XmlNamespaceState::lookup_prefix(std::string_view prefix) const {
  auto found = by_prefix_.find(prefix);
  if (found == by_prefix_.end()) return nullptr;
  return bindings_[found->second.back()].name.get();
}

const std::string* XmlNamespaceState::default_namespace() const {
  if (default_bindings_.empty()) return nullptr;
  const std::string* name = bindings_[default_bindings_.back()].name.get();
  // An empty name comes from xmlns="" and reads as no namespace, even when an outer scope declares
  // a default.
  if (name->empty()) return nullptr;
  return name;
}

namespace {

bool is_uri_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Accepts letters, digits, the marks in kPlain, the characters in `extra` and percent escapes. %4A
// passes; %4 and %G1 do not.
bool is_uri_text(std::string_view text, std::string_view extra) {
  static constexpr std::string_view kPlain = "-._~!$&'()*+,;=";
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (is_ascii_letter(c) || is_ascii_digit(c) || kPlain.find(c) != std::string_view::npos ||
        extra.find(c) != std::string_view::npos) {
      continue;
    }
    if (c == '%' && index + 2 < text.size() && is_uri_hex_digit(text[index + 1]) &&
        is_uri_hex_digit(text[index + 2])) {
      index += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Cuts the text apart from both ends: fragment, query, then scheme and authority, leaving the path
// for the last line. Relative references pass too, as does empty text.
bool check_uri_reference(std::string_view text) {
  if (text.empty()) return true;
  // The fragment goes first because it may itself contain '?'. A second '#' is refused, since it
  // is not among the characters allowed there.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    if (!is_uri_text(text.substr(hash + 1), ":@/?")) return false;
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    if (!is_uri_text(text.substr(question + 1), ":@/?")) return false;
    text = text.substr(0, question);
    if (text.empty()) return true;
  }
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  // A colon ends a scheme only if no slash comes before it: in a/b:c it belongs to the path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !is_ascii_letter(scheme[0])) return false;
    for (char c : scheme) {
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    text = text.substr(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    const std::size_t end = text.find('/', 2);
    // For //u@h:80/p the next slash is at 8, so the authority is the 6 bytes u@h:80 and the path
    // is /p.
    std::string_view authority = text.substr(2, end == std::string_view::npos ? end : end - 2);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    // With several '@' the last one splits, and the earlier ones then fail the test of the user
    // part.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!is_uri_text(authority.substr(0, at), ":")) return false;
      authority = authority.substr(at + 1);
    }
    std::optional<std::string_view> port;
    // Inside brackets colons belong to the address, so the port is looked for only after the
    // closing bracket.
    if (!authority.empty() && authority[0] == '[') {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return false;
      const std::string_view literal = authority.substr(1, close - 1);
      if (literal.empty() || !is_uri_text(literal, ":") ||
          literal.find('%') != std::string_view::npos) {
        return false;
      }
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return false;
        port = after.substr(1);
      }
    } else {
      // A leading colon means an empty host, so :80 gives host_end 0 and port 80.
      const std::size_t port_colon = authority.find(':', authority.empty() ? 0 : 1);
      const std::size_t host_end =
          !authority.empty() && authority[0] == ':' ? 0 : port_colon;
      const std::string_view host = authority.substr(0, host_end);
      if (!is_uri_text(host, "")) return false;
      if (host_end != std::string_view::npos) port = authority.substr(host_end + 1);
    }
    if (port) {
      if (port->empty()) return false;
      std::uint64_t value = 0;
      for (char c : *port) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit refuses ports above 2147483647 and stops long before the 64-bit
        // value could wrap.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
      }
    }
  }
  return is_uri_text(text, ":@/");
}

}  // namespace quelt
