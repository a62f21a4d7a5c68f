// A directory of specification files read through a file resolver rooted
// at it, with the document loader of one preparation.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/source_reference/document_resolver.h"
#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_chain.h"
#include "support/temp_tree.h"

namespace quelt::testing {

// A specification layer's header followed by the given lines.
inline std::string layer_text(std::string_view extra) {
  return std::string("quelt: '1.0'\ntype: spec\n") + std::string(extra);
}

// A directory of specification files read through a file resolver rooted
// at it, with the document loader of one preparation.
class ChainTree {
 public:
  ChainTree()
      : opened_(open_resolver_root(tree_.root(), tree_.root(), {}).value()),
        reader_(new_file_resource_reader(opened_.resolver, opened_.base)),
        resolver_(reader_),
        loader_(resolver_) {}

  void write(const std::string& name, std::string_view extra) {
    tree_.write(name, layer_text(extra));
  }
  const TempTree& tree() const { return tree_; }
  DocumentLoader& loader() { return loader_; }

  std::expected<InheritanceChain, InheritanceFault> resolve(
      const SchemaBundle& bundle, const std::string& entry,
      std::optional<SuppliedParent> supplied = std::nullopt) {
    const std::string path = tree_.path(entry);
    auto bytes = resolver_.read(std::nullopt, path);
    EXPECT_TRUE(bytes) << entry;
    auto decoded = resolver_.decode(**bytes);
    EXPECT_TRUE(decoded) << entry;
    return resolve_inheritance_chain(bundle, 0, LayerLocation{path, path}, decoded->document,
                                     supplied, loader_);
  }

  // Names relative to the tree.
  std::string relative(const std::string& name) const {
    const std::string prefix = tree_.root() + "/";
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
  }
  std::vector<std::string> relative(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(relative(name));
    return out;
  }

 private:
  TempTree tree_;
  OpenedResolver opened_;
  ResourceReader reader_;
  ReaderDocumentResolver resolver_;
  DocumentLoader loader_;
};

}  // namespace quelt::testing
