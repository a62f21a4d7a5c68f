// Column definitions copied from the dataset another specification
// produces. An item of a `columns` sequence holding a `copy` mapping names
// an input (`dataset`) whose `schema` links it to its producing
// specification, and the `columns` to take from that producer's output.
//
// This file gathers the copies of an inheritance chain's documents, as read
// and before composition, with the chain-wide settings they depend on, and
// checks them against the inputs and the producers' outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/copy_expansion/producer_schema.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/value_enums.h"

namespace quelt {

class Document;

struct CopyListedName {
  std::string name;
  std::uint64_t node = 0;
  // The position in the `copy.columns` sequence (non-text items count).
  std::uint64_t position = 0;
  friend bool operator==(const CopyListedName&, const CopyListedName&) = default;
};

// One copying item of a document's `columns` sequence.
struct CopyEntry {
  // The item's own `submission` mapping, when it holds one.
  std::optional<std::uint64_t> submission;
  std::vector<CopyListedName> columns;
  std::string dataset;
  // The item's position in the `columns` sequence.
  std::uint64_t position = 0;
  friend bool operator==(const CopyEntry&, const CopyEntry&) = default;
};

// What the chain says about one input, as the last document to set each
// fact left it.
struct InputLink {
  // The chain document that last set the schema.
  std::uint64_t declared_in = 0;
  std::optional<std::string> schema;
  // `relative_to: entry`: the schema path is read from the entry document.
  bool relative_to_entry = false;
  friend bool operator==(const InputLink&, const InputLink&) = default;
};

struct CopyContext {
  // Per chain document, in chain order.
  std::vector<std::vector<CopyEntry>> entries;
  std::map<std::string, InputLink, std::less<>> inputs;
  // The `output.columns` of the last document with an `output` entry.
  std::set<std::string, std::less<>> output_columns;
  bool model_declared = false;
};

// A producing specification to load.
struct ProducerLink {
  std::string dataset;
  std::string schema;
  std::uint64_t declared_in = 0;
  // The first chain document whose copy reads it.
  std::uint64_t copied_in = 0;
  bool relative_to_entry = false;
  friend bool operator==(const ProducerLink&, const ProducerLink&) = default;
};

struct ProducerOutput {
  std::string dataset;
  std::vector<ProducerColumn> columns;
};

// By the name of the copying document's input.
using ProducerOutputs = std::map<std::string, ProducerOutput, std::less<>>;

// The first chain document with problems and all of its diagnostics.
struct CopyProblems {
  std::uint64_t document = 0;
  std::vector<Diagnostic> diagnostics;
};

// The copy entries of every document and the settings of the chain, read in
// chain order (a document's `clear` list first, then `model`, `input` and
// `output`); nothing when no document copies.
std::optional<CopyContext> gather_copy_context(std::span<const Document* const> documents);

// CopyUnknownDataset for a copy of an undeclared input, CopyUnlinkedInput
// for one whose input has no schema.
std::optional<CopyProblems> check_copy_datasets(const CopyContext& context);

// One link per input that a copy reads, recorded with the first copy.
std::vector<ProducerLink> collect_producer_links(const CopyContext& context);

// CopyUnknownColumn for each listed name its producer does not output;
// copies without a producer output are not examined here.
std::optional<CopyProblems> check_copied_columns(const CopyContext& context,
                                                 const ProducerOutputs& producers);

}  // namespace quelt
