/*
 * Renders bound intermediates and findings as compact single-line texts that tests can compare.
 * bound_intermediate_text tries the failed form, then the pair, and treats what remains as a
 * lookup; each form writes its parts in a fixed order and leaves out optional parts that are
 * absent. The records in a derived lookup's scope go through rebound_record_text, which shows
 * where references point rather than only their kinds. finding_lines is independent of this and
 * prints one line for each finding.
 */
#include "support/bound_intermediate_dump.h"

#include "core/calls/temporal_options.h"
#include "core/diagnostic/catalogue.h"
#include "core/specification/binder/relation_predicates.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/derivation_binding.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/pairs/pair_expressions.h"

namespace quelt::testing {

namespace {

// Spells an embedded NUL as a backslash and a zero, so that it shows up in expected texts and
// failure messages instead of vanishing or cutting the output.
std::string visible_name(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (c == '\0') {
      text += "\\0";
    } else {
      text += c;
    }
  }
  return text;
}

// Writes name and type number, as in "[A:0,B:1]"; an empty list gives "[]".
std::string fields_text(const std::vector<IntermediateField>& fields) {
  std::string text = "[";
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) text += ",";
    text += visible_name(fields[index].name) + ":" + std::to_string(fields[index].type);
  }
  return text + "]";
}

std::string positions_text(const std::vector<std::uint64_t>& positions) {
  std::string text = "[";
  for (std::size_t index = 0; index < positions.size(); ++index) {
    if (index > 0) text += ",";
    text += std::to_string(positions[index]);
  }
  return text + "]";
}

// A side named L over input 1 with positions 0 and 2 gives "L(input 1)[0,2]".
std::string side_text(const BoundPairSide& side) {
  return side.name + (side.kind == PairSideKind::Input ? "(input " : "(intermediate ") +
         std::to_string(side.index) + ")" + positions_text(side.positions);
}

// The dump's form of a nearest unit: the difference's tag (0 calendar, 6
// elapsed) and the unit's number.
std::string nearest_unit_text(const NearestUnit& unit) {
  // A calendar unit numbered 2 gives "0.2" and an elapsed unit numbered 2 gives "6.2", so the tag
  // keeps equal numbers apart.
  if (const auto* calendar = std::get_if<CalendarUnit>(&unit)) {
    return "0." + std::to_string(static_cast<int>(*calendar));
  }
  return "6." + std::to_string(static_cast<int>(std::get<ElapsedUnit>(unit)));
}

std::string key_binding_name(const KeyBinding& binding) {
  // Indexed by the variant's alternative, so the names must stay in the order in which KeyBinding
  // lists its types. A new alternative needs a name here, or the lookup runs past the table.
  static constexpr const char* kNames[] = {
      "padded",  "padded_with_finding", "unresolved", "expression", "same_name", "name", "literal",
      "reported"};
  return kNames[binding.index()];
}

// Returns a pointer into the finding, valid only while the finding lives, or null for a cause
// handled by neither branch; finding_lines then falls back to record_text.
const Diagnostic* dumped_finding_diagnostic(const FindingCause& finding) {
  if (const auto* lookup = std::get_if<finding_cause::Lookup>(&finding)) {
    return &lookup->finding.diagnostic;
  }
  if (const auto* scalar = std::get_if<finding_cause::Scalar>(&finding)) {
    return &scalar->diagnostic;
  }
  return nullptr;
}

// "[L.A@0,R.A@2]": each name a bound predicate reads, at its position (an
// own column, or the pair record's column).
std::string predicate_reads_text(const binder::BoundPredicate& predicate) {
  std::string text = "[";
  for (std::size_t index = 0; index < predicate.reads.size(); ++index) {
    if (index > 0) text += ",";
    text += predicate.reads[index].name + "@" + std::to_string(predicate.reads[index].target);
  }
  return text + "]";
}

// "b[keys=USUBJID@0,X;reads=EX.EXTRT@0.1;range=DOSE@col4;to=ADTM@2]": a
// read intermediate as a derived intermediate's scope rebinds it: each key's
// reference (at its column position, a field of a source marked "f"; an
// expression by its references, any other key by its kind), the filter's
// and derivations' current-row reads (slot.position), the range's value and
// the nearest selection's `to`.
std::string key_reference_text(const KeyReference& reference) {
  // A source field named X at word 1 gives "X f@1"; without the field mark it is "X@1".
  return reference.name + (reference.field ? " f" : "") + "@" + std::to_string(reference.word);
}

std::string key_binding_references_text(const KeyBinding& binding) {
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    return key_reference_text(same->reference);
  }
  if (const auto* name = std::get_if<key_binding::NameColumn>(&binding)) {
    return key_reference_text(name->reference);
  }
  if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    return key_reference_text(padded->source);
  }
  // An expression binding whose pointer is null skips this branch and is printed by its kind, like
  // the bindings that carry no reference.
  if (const auto* expression = std::get_if<key_binding::Expression>(&binding);
      expression != nullptr && expression->expression != nullptr) {
    std::string text = "(";
    for (const KeyReference& reference : expression->expression->references) {
      // The text already holds the opening parenthesis, so only a size above 1 means that a
      // reference has been written and a space is due.
      if (text.size() > 1) text += " ";
      text += key_reference_text(reference);
    }
    return text + ")";
  }
  return key_binding_name(binding);
}

std::string rebound_record_text(const BoundIntermediate& record) {
  const BoundLookup* lookup = record.as_lookup();
  // Keys, reads and range exist only on lookups, so any other record is shown by its id and a
  // question mark.
  if (lookup == nullptr) return record.id() + "[?]";
  std::string text = record.id() + "[keys=";
  for (std::size_t index = 0; index < lookup->keys.size(); ++index) {
    if (index > 0) text += ",";
    text += key_binding_references_text(lookup->keys[index].binding);
  }
  // Filter reads come first and derivation reads after them, in one list. The text does not tell
  // the two apart, and the whole part is left out when both are empty.
  std::vector<CurrentRowRead> reads;
  if (lookup->filter) reads = lookup->filter->reads;
  reads.insert(reads.end(), lookup->derivation_reads.begin(), lookup->derivation_reads.end());
  if (!reads.empty()) {
    text += ";reads=";
    for (std::size_t index = 0; index < reads.size(); ++index) {
      if (index > 0) text += ",";
      text += reads[index].name + "@" + std::to_string(reads[index].source) + "." +
              std::to_string(reads[index].field);
    }
  }
  if (lookup->range) {
    text += ";range=" + lookup->range->value + "@";
    // The prefix tells the kinds of reference apart: "col4" is column 4, "0.1" is field 1 of
    // source 0, and "i0.1" is column 1 of intermediate 0. Any other alternative prints as
    // "output", without a position.
    const VariableReference& value = lookup->range->value_reference;
    if (const auto* column = std::get_if<variable_reference::Column>(&value)) {
      text += "col" + std::to_string(column->column);
    } else if (const auto* source = std::get_if<variable_reference::SourceField>(&value)) {
      text += std::to_string(source->ordinal) + "." + std::to_string(source->field);
    } else if (const auto* field = std::get_if<variable_reference::IntermediateField>(&value)) {
      text += "i" + std::to_string(field->intermediate) + "." + std::to_string(field->column);
    } else {
      text += "output";
    }
    text += ":" + std::string(range_type_word(lookup->range->value_type));
  }
  // Prints the reference behind `to`, whereas bound_intermediate_text prints only its kind.
  if (lookup->nearest) text += ";to=" + key_binding_references_text(lookup->nearest->nearest.to);
  // The plan's own current reads, which the run fills the current-read
  // columns from.
  if (lookup->derived != nullptr && !lookup->derived->current_reads.empty()) {
    text += ";current=";
    const std::vector<CurrentRowRead>& current = lookup->derived->current_reads;
    for (std::size_t index = 0; index < current.size(); ++index) {
      if (index > 0) text += ",";
      text += current[index].name + "@" + std::to_string(current[index].source) + "." +
              std::to_string(current[index].field);
    }
  }
  return text + "]";
}

}  // namespace

std::string bound_intermediate_text(const BoundIntermediate& bound) {
  if (const FailedIntermediate* failed = bound.as_failed()) {
    return "failed " + failed->id + " fields=" + fields_text(failed->exposed);
  }
  if (const BoundPairRelation* relation = bound.as_pair()) {
    std::string text = "pair " + relation->id + " fields=" + fields_text(relation->exposed) +
                       " exposed=" + positions_text(relation->exposed_positions);
    // A relation without a pair still prints its id, fields and exposed positions; the parts from
    // here on are added only when the pointer is set.
    if (const BoundPair* pair = relation->pair.get()) {
      text += " left=" + side_text(pair->left) + " right=" + side_text(pair->right);
      text += " record=" + fields_text(pair->record_columns);
      text += " keys=[";
      for (std::size_t index = 0; index < pair->keys.size(); ++index) {
        const PairKey& key = pair->keys[index];
        if (index > 0) text += ",";
        // Value source 0 is a column and any other number a computed value. Label K from column 2,
        // matched to right position 1, gives "K<-column 2@1".
        text += key.label + "<-" + (key.value_source == 0 ? "column " : "value ") +
                std::to_string(key.value_position) + "@" + std::to_string(key.right_position);
      }
      text += "] slot=" + std::to_string(pair->slot);
      if (pair->key_relation) {
        // Only the number of expressions is printed, so a change inside one of them does not show
        // in the dump.
        text += " key_values=" + std::to_string(pair->key_relation->expressions.size());
      }
      if (pair->filter) text += " filter" + predicate_reads_text(*pair->filter);
    }
    if (const DerivedRelation* derivations = relation->derivations.get()) {
      text += " derived=" + std::to_string(derivations->expressions.size()) +
              " typed=" + positions_text(derivations->typed_positions) + " types=" +
              positions_text(std::vector<std::uint64_t>(derivations->column_types.begin(),
                                                        derivations->column_types.end()));
    }
    for (const BoundUniqueVerification& verification : relation->verifications) {
      text += " unique" + positions_text(verification.fields);
    }
    return text;
  }
  // Dereferenced without a check: failed and pair records have returned above, so a lookup is the
  // only form expected here.
  const BoundLookup& lookup = *bound.as_lookup();
  // Indexed by the enum's number, so the words must keep the order of IntermediateDonorKind.
  static constexpr const char* kDonors[] = {"input", "base", "SELF"};
  std::string text = "lookup " + lookup.id + " donor=" + kDonors[static_cast<int>(lookup.donor)];
  // Rows of SELF come from no numbered input, so the number is printed only for the other donors.
  if (lookup.donor != IntermediateDonorKind::SelfRows) {
    text += "(" + std::to_string(lookup.input) + ")";
  }
  text += " fields=" + fields_text(lookup.fields) + " keys=[";
  for (std::size_t index = 0; index < lookup.keys.size(); ++index) {
    if (index > 0) text += ",";
    // Each key is its field number and the kind of its binding, as in "0:same_name".
    text += std::to_string(lookup.keys[index].field) + ":" +
            key_binding_name(lookup.keys[index].binding);
  }
  text += "]";
  if (lookup.nearest) {
    // Source 2 with calendar unit 1 and a `to` bound by name gives "nearest=2/0.1:name".
    text += " nearest=" + std::to_string(lookup.nearest->nearest.source) + "/" +
            nearest_unit_text(lookup.nearest->nearest.unit) + ":" +
            key_binding_name(lookup.nearest->nearest.to);
  }
  if (!lookup.order.empty()) {
    text += " order=[";
    for (std::size_t index = 0; index < lookup.order.size(); ++index) {
      if (index > 0) text += ",";
      text += std::to_string(lookup.order[index].field) +
              (lookup.order[index].descending ? " desc" : " asc");
    }
    text += "]";
  }
  if (lookup.filter) {
    text += lookup.filter->reads_current ? " filter(current)" : " filter";
    if (lookup.filter->bound) text += predicate_reads_text(*lookup.filter->bound);
    for (const CurrentRowRead& read : lookup.filter->reads) {
      text += " reads:" + read.name + "@" + std::to_string(read.source) + "." +
              std::to_string(read.field);
    }
  }
  if (lookup.readable_columns) text += " columns=" + positions_text(*lookup.readable_columns);
  if (lookup.range) {
    // An absent bound leaves its side of the comma empty, so a range on V with only a lower bound
    // LO gives "range=V[LO,]".
    text += " range=" + lookup.range->value + "[" +
            (lookup.range->lower ? lookup.range->lower->name : "") + "," +
            (lookup.range->upper ? lookup.range->upper->name : "") + "]";
  }
  if (lookup.derived) {
    // The number in parentheses is the donor's field count, and the list holds the derived
    // columns' positions: three donor fields with columns derived at 3 and 4 give
    // "derived(3)[3,4]".
    text += " derived(" + std::to_string(lookup.donor_field_count) + ")";
    std::vector<std::uint64_t> positions;
    for (const DerivedColumn& column : lookup.derived->dataset->derived) {
      positions.push_back(column.position);
    }
    text += positions_text(positions);
    if (!lookup.derived->typed_columns.empty()) {
      text += " typed=" + positions_text(lookup.derived->typed_columns);
    }
    for (const CurrentRowRead& read : lookup.derivation_reads) {
      text += " current:" + read.name + "@" + std::to_string(read.source) + "." +
              std::to_string(read.field);
    }
    // One part for each record in the derived dataset's scope, in stored order, so a test can see
    // how its references were rebound.
    for (const BoundIntermediate& record : lookup.derived->dataset->sources.records) {
      text += " scope:" + rebound_record_text(record);
    }
  }
  for (const BoundUniqueVerification& verification : lookup.verifications) {
    text += " unique" + positions_text(verification.fields);
  }
  return text;
}

std::vector<std::string> finding_lines(const std::vector<FindingCause>& findings) {
  std::vector<std::string> lines;
  for (const FindingCause& finding : findings) {
    std::string prefix;
    const FindingCause* inner = &finding;
    // Withheld causes can be nested, so the loop unwraps down to the real cause and adds one
    // prefix for each level: two levels give "withheld withheld ". It relies on each withheld
    // cause holding an inner one.
    while (const auto* withheld = std::get_if<finding_cause::Withheld>(inner)) {
      prefix += "withheld ";
      inner = withheld->cause.get();
    }
    const Diagnostic* diagnostic = dumped_finding_diagnostic(*inner);
    if (diagnostic == nullptr) {
      lines.push_back(prefix + record_text(*inner));
      continue;
    }
    // Only the first specification path is printed. Without one the field is empty, which leaves
    // two spaces in a row between the kind name and the JSON context.
    lines.push_back(prefix + std::string(diagnostic_kind_name(diagnostic->code)) + " " +
                    (diagnostic->spec_paths.empty() ? "" : diagnostic->spec_paths[0]) + " " +
                    to_compact_json(JsonValue::object(diagnostic->context)));
  }
  return lines;
}

}  // namespace quelt::testing
