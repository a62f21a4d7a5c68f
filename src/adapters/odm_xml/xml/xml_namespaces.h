// Namespace declarations in scope, after Namespaces in XML 1.0: a list of
// bindings, innermost last, with one scope entry per open element. The
// prefix xml is built in and never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelt {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
inline constexpr std::uint64_t kXmlNamespaceBindingLimit = 4096;

class XmlNamespaceState {
 public:
  XmlNamespaceState();
  ~XmlNamespaceState();

  void push_scope();
  void pop_scope();
  std::size_t binding_count() const { return bindings_.size(); }
  // No prefix declares the default namespace; an empty name undeclares it.
  void bind(std::optional<std::string_view> prefix, std::string_view name);
  // The namespace name of the innermost binding of the prefix; null when
  // unbound. A name stays where it is while its declaration is in scope.
  const std::string* lookup_prefix(std::string_view prefix) const;
  // The default namespace; null when undeclared or never declared.
  const std::string* default_namespace() const;

 private:
  struct Binding {
    std::optional<std::string> prefix;
    // Held apart, so that the elements and attributes that resolve to it
    // can point at it while the bindings grow.
    std::unique_ptr<const std::string> name;
  };
  struct PrefixHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::vector<Binding> bindings_;
  std::vector<std::size_t> scopes_;
  // Binding indexes per prefix, innermost last; the default namespace under "".
  std::unordered_map<std::string, std::vector<std::size_t>, PrefixHash, std::equal_to<>> by_prefix_;
  std::vector<std::size_t> default_bindings_;
};

// A URI reference after RFC 3986, ASCII only; an empty text is valid.
bool check_uri_reference(std::string_view text);
// Unreserved and sub-delimiter characters, percent escapes and `extra`.
bool is_uri_text(std::string_view text, std::string_view extra);

}  // namespace quelt
