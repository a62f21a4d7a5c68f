// The inheritance resolver's refusals of a parent or included layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelt {

// Where the offending document is declared.
struct LayerSite {
  enum class Kind : std::uint8_t {
    // The document under check itself, as the entry: no declaration names it.
    Document = 0,
    // The document under check itself, reached as a layer of the chain.
    DocumentLayer = 1,
    // Its `parent` key.
    Parent = 2,
    // An entry of its `include` list, at `position`.
    Include = 3,
  };
  Kind kind = Kind::Document;
  std::uint64_t position = 0;
  friend bool operator==(const LayerSite&, const LayerSite&) = default;
};

namespace inheritance_error {

struct RemoteParent {
  std::string source;
  std::string parent;
};
struct ParentMissing {
  std::string source;
  std::string path;
};
struct ParentOnAnotherShare {
  std::string source;
  std::string path;
  std::string parent_root;
  std::string entry_root;
};
struct LayerCycle {
  LayerSite site;
  // The chain of layers that closes the cycle.
  std::vector<std::string> layers;
  // The chain returns to the entry document rather than to an active layer.
  bool returns_to_entry = false;
};
struct RepeatedLayer {
  std::string source;
  std::string path;
  std::string layer;
  std::uint64_t position = 0;
};
struct FragmentConstruct {
  std::string source;
  std::string entry;
  std::string construct;
};
struct NotFragment {
  std::string construct;
  std::string value;
};
struct LanguageVersionMismatch {
  LayerSite site;
  std::string source;
  std::string entry;
  std::string version;
  std::vector<std::string> language_versions;
  std::optional<std::string> declaring_source;
};
struct FileTypeMismatch {
  LayerSite site;
  std::string source;
  std::string entry;
  std::string type;
  std::optional<std::string> declaring_source;
};

}  // namespace inheritance_error

using InheritanceError =
    std::variant<inheritance_error::RemoteParent, inheritance_error::ParentMissing,
                 inheritance_error::ParentOnAnotherShare, inheritance_error::LayerCycle,
                 inheritance_error::RepeatedLayer, inheritance_error::FragmentConstruct,
                 inheritance_error::NotFragment, inheritance_error::LanguageVersionMismatch,
                 inheritance_error::FileTypeMismatch>;

}  // namespace quelt
