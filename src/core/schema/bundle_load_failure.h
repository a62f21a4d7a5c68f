// Why a set of schema layers did not load into a bundle: the faults found,
// with their fixed kinds, or a limit reached. Apart from the loader, so that
// a failure can be carried without the bundle's definitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/descriptor.h"

namespace quelt {

// The codes are fixed. Kinds up to FieldsFromCycle end the load at once; the
// later kinds are collected and end it after the last check.
enum class BundleFaultKind : std::uint8_t {
  InvalidLayer = 0,        // entry index out of range; empty name, or one with "/" or "\"
  DuplicateLayerName = 1,  // name
  LayerNotMapping = 2,
  MissingVersion = 3,
  VersionMismatch = 4,  // versions
  IncludesNotSequence = 5,
  InvalidInclude = 6,  // node: the item
  UnknownInclude = 7,  // name
  IncludeCycle = 8,    // names: the layers along the cycle
  UnreachedLayer = 9,
  InvalidEntryName = 10,
  InvalidEntryValue = 11,       // name
  DuplicateEntryName = 12,      // name
  DuplicateRegistryEntry = 13,  // name: the entry key, or "<non-text>"
  MissingRootClass = 14,        // name: the root class name
  InvalidFieldsFrom = 15,
  UnknownFieldsFrom = 16,  // name: the named class
  FieldsFromCycle = 17,    // names: the classes along the cycle
  InvalidClassItem = 18,
  InvalidFieldName = 19,
  DuplicateFieldName = 20,  // name: the key
  InvalidRegistryDefinition = 21,
  InvalidRegistryName = 22,
  EmptyRegistry = 23,
  UnreferencedRegistry = 24,
  InvalidRegistryKey = 25,
  InvalidRegistryEntry = 26,
  UnknownRegistry = 27,       // name: the registry
  UnknownTypeReference = 28,  // name: the referenced name
  DefinitionProblem = 29,     // finding: the definition parser's finding
};

// The enumerator name of a fault kind, such as "IncludeCycle".
std::string_view bundle_fault_kind_name(BundleFaultKind kind);

// The first version met (the entry layer's) and the one that differs.
struct FaultVersions {
  std::string first;
  std::string found;
  friend bool operator==(const FaultVersions&, const FaultVersions&) = default;
};
struct FaultNode {
  std::uint64_t node = 0;
  friend bool operator==(const FaultNode&, const FaultNode&) = default;
};
struct FaultNames {
  std::vector<std::string> names;
  friend bool operator==(const FaultNames&, const FaultNames&) = default;
};

// What a fault carries, by kind (see BundleFaultKind): nothing, a name, the
// versions, a node of the layer, a list of names, or a definition finding.
using BundleFaultPayload = std::variant<std::monostate, std::string, FaultVersions, FaultNode,
                                        FaultNames, DescriptorFinding>;

struct BundleFault {
  BundleFaultKind kind{};
  BundleFaultPayload payload;
  // Where in the layer: "$" for the layer as a whole, "includes", a
  // top-level entry name, or a definition's name inside the bundle
  // ("column_class.name", "column_class[2]").
  std::string path;
  std::uint32_t layer = 0;  // index into the supplied layers
  friend bool operator==(const BundleFault&, const BundleFault&) = default;
};

// The faults in the order found; a fatal fault comes last.
struct BundleFaults {
  std::vector<BundleFault> faults;
};
// A nesting limit was exceeded (includes, `fields_from`); the faults found
// before are dropped.
struct BundleTooDeep {
  std::uint32_t limit = 128;
};

using BundleLoadFailure = std::variant<BundleFaults, BundleTooDeep, DescriptorRefusal>;

}  // namespace quelt
