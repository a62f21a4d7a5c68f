// Structural comparison of document nodes and whole documents, as the
// canonical-form checks need it.
#pragma once

namespace quelt {

class Document;
class DocumentNode;

// Same kind and payload. Floats compare by IEEE equality (0.0 equals -0.0);
// sequences and mappings compare their child indices, not their subtrees.
bool node_equal(const DocumentNode& a, const DocumentNode& b);

// Whether the trees from the two roots are equal: sequences item by item,
// mappings by matching keys in any order (the key nodes themselves must be
// node_equal, so the integer key 1 differs from the float key 1.0).
bool documents_equal(const Document& a, const Document& b);

}  // namespace quelt
