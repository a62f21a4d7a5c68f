// Specification files prepared end to end: the chain composed, its copies
// expanded from producers prepared in turn, its windows inlined, its
// derivations resolved and its dictionary files read, each refusal naming
// the document it is about.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "core/inheritance/document_loader.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/fake_producer_contract.h"
#include "support/load_error_text.h"

namespace quelt {
namespace {

using testing::ChainTree;

// One temporary tree of specification files with the producer contracts its preparations ask for.
// A test writes its files, calls prepare and then reads contracts.reads to see how many producers
// were asked for. The counter belongs to the instance, so a test that compares counts between
// cases needs a new PreparedTree for each.
struct PreparedTree {
  ChainTree tree;
  testing::FakeProducerContracts contracts;

  // Reads the entry from disk and hands its text over together with the tree's loader, which
  // serves the other files. An entry that was never written reads as empty text here, because a
  // stream that failed to open yields no characters. The source name is the full path from
  // tree.path, so the tests compare names in errors with that path and not with the short name
  // they wrote.
  std::expected<LoadedSpecification, SpecificationFileError> prepare(const std::string& entry) {
    const std::string path = tree.tree().path(entry);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return prepare_specification_file(
        DocumentSource{path, std::move(text)}, {},
        SpecificationFileContext{tree.loader(), testing::available_layer_sets(), LanguageVersion{0},
                                 contracts});
  }
};

// Slot 0 holds the layer set that specifications are read against. Where it is null, preparation
// cannot be exercised, so each test below skips instead of failing.
bool specification_layers_shipped() { return testing::available_layer_sets()[0] != nullptr; }

// Returns the first column with the name, or null when there is none. The pointer goes into
// spec.columns, so it is good only while the loaded specification lives and its columns stay as
// they are.
const ColumnDeclaration* find_column(const Specification& spec, std::string_view name) {
  for (const ColumnDeclaration& column : spec.columns) {
    if (column.name.text == name) return &column;
  }
  return nullptr;
}

// Text for assertion messages. Reasons other than a load error show only as their index in the
// reason variant; a load error is also spelled out, since that is the alternative that carries
// nested causes.
std::string file_error_text(const SpecificationFileError& error) {
  std::string text = error.name + ": file error " + std::to_string(error.reason.index());
  if (const auto* load = std::get_if<SpecificationFileError::Load>(&error.reason)) {
    text += ", " + testing::describe_load_error(load->error);
  }
  return text;
}

// The diagnostics a refused entry was rejected with, as lines.
std::vector<std::string> entry_findings(const SpecificationFileError& error) {
  // Another kind of error comes back as one explanatory line instead of stopping the test here, so
  // the caller's comparison fails and prints what was found in place of the expected findings.
  const auto* load = std::get_if<SpecificationFileError::Load>(&error.reason);
  if (load == nullptr) return {"not a load error"};
  const auto* entry = std::get_if<specification_load_error::EntryDocument>(&load->error);
  if (entry == nullptr) return {"not an entry error: " + testing::describe_load_error(load->error)};
  return testing::rejected_findings(entry->error);
}

// The body of a producer specification without its header lines; layer_text is applied where it is
// written. Its domain DM is the key under which a test can plant a contract failure, and its label
// and int type let a test see that a copy brings the whole definition and not just the name.
const char kProducer[] =
    "model: SDTM\ndomain: DM\nkeys: [USUBJID]\ninput: {raw: raw.csv}\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: raw.USUBJID}\n"
    "  - {name: AGE, type: int, label: Age, derivation: raw.AGE}\n"
    "output: {path: dm.csv, columns: [USUBJID, AGE]}\n";

// SEQ and NUM name the same window, so inlining has to give each operation a window of its own and
// then drop the declaration.
TEST(InheritedPreparation, AWindowUsedByTwoSelectionsIsCopiedIntoEach) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  prepared.tree.write("lb.yaml",
                      "model: ADaM\ndomain: ADLB\nkeys: [USUBJID]\ninput:\n  lb: lb.csv\n"
                      "windows:\n  by_subject: {group_by: [USUBJID], order_by: [ADT]}\n"
                      "columns:\n"
                      "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
                      "  - {name: SEQ, type: int, derivation: {rank: {window: by_subject}}}\n"
                      "  - {name: NUM, type: int, derivation: {row_number: {window: by_subject}}}\n"
                      "output: {path: adlb.csv, columns: [USUBJID, SEQ, NUM]}\n");
  auto loaded = prepared.prepare("lb.yaml");
  ASSERT_TRUE(loaded) << file_error_text(loaded.error());
  const Specification& spec = loaded->specification;
  for (const std::string_view name : {"SEQ", "NUM"}) {
    const ColumnDeclaration* column = find_column(spec, name);
    ASSERT_NE(column, nullptr) << name;
    ASSERT_TRUE(column->derivation) << name;
    // A derivation is held as an index into the specification's node tree. Both rank and
    // row_number lower to a RowFunctionNode, so one check serves both columns.
    const auto* window = spec.tree.nodes[column->derivation->node].get_if<ast::RowFunctionNode>();
    ASSERT_NE(window, nullptr) << name;
    EXPECT_EQ(window->group_by.size(), 1u) << name;
    ASSERT_EQ(window->order_by.size(), 1u) << name;
    // The copied window is traced to the declared window's lines.
    const AstNode& order = spec.tree.nodes[window->order_by[0].node];
    EXPECT_EQ(order.place.position.line, 9u) << name;
  }
  const Document& document = loaded->prepared.composition.document;
  // Once its copies are in place the windows block is gone from the composed document.
  EXPECT_FALSE(find_text_key(document, document.root_node(), "windows").has_value());
  // Positions run parallel to the nodes, one entry per node. Inlining adds and removes nodes, so
  // the table has to be rebuilt in step with them or later lookups by node index would hit the
  // wrong entry.
  EXPECT_EQ(loaded->node_positions.size(), document.nodes().size());
}

// The file has no windows block at all, so by_visit names nothing. The refusal must point at the
// selection inside the composed specification, not at the absent block.
TEST(InheritedPreparation, TheComposedSpecificationIsValidatedWithItsWindows) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  prepared.tree.write("lb.yaml",
                      "model: ADaM\ndomain: ADLB\nkeys: [USUBJID]\ninput:\n  lb: lb.csv\n"
                      "columns:\n"
                      "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
                      "  - {name: SEQ, type: int, derivation: {rank: {window: by_visit}}}\n"
                      "output: {path: adlb.csv, columns: [USUBJID, SEQ]}\n");
  auto unknown = prepared.prepare("lb.yaml");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      entry_findings(unknown.error()),
      (std::vector<std::string>{
          "SchemaUnknownWindow at columns.SEQ.derivation.rank.window {\"window\":\"by_visit\"}"}));
}

// The output is inherited from the base and lists AGEU, which only the entry defines. What to keep
// is therefore decided on the composed chain: AGEU is in the output, AGE is kept because AGEU
// reads it, and UNUSED is dropped although the base declares it.
TEST(InheritedPreparation, ResolutionKeepsWhatTheChainsOutputNeeds) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  prepared.tree.write("base.yaml",
                      "domain: DM\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
                      "columns:\n"
                      "  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
                      "  - {name: UNUSED, type: str, derivation: raw.X}\n"
                      "output: {path: dm.csv, columns: [USUBJID, AGEU]}\n");
  prepared.tree.write("entry.yaml",
                      "parent: base.yaml\nmodel: SDTM\n"
                      "columns:\n  - {name: AGEU, type: str, derivation: AGE}\n"
                      "  - {name: AGE, type: int, derivation: raw.AGE}\n");
  auto loaded = prepared.prepare("entry.yaml");
  ASSERT_TRUE(loaded) << file_error_text(loaded.error());
  std::vector<std::string> names;
  for (const ColumnDeclaration& column : loaded->specification.columns) {
    names.push_back(column.name.text);
  }
  // AGE comes before AGEU, which reads it; UNUSED is read by nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"USUBJID", "AGE", "AGEU"}));
  const ColumnDeclaration* age = find_column(loaded->specification, "AGE");
  ASSERT_NE(age, nullptr);
  // The layer number is an index into layer_sources. Looking the name up keeps the check
  // independent of the order in which the layers are numbered, and shows that reordering the
  // columns did not lose where AGE was written.
  EXPECT_EQ(loaded->specification.layer_sources[age->name.position.layer],
            prepared.tree.tree().path("entry.yaml"));
}

TEST(InheritedPreparation, CopiesComeFromTheProducerPreparedOnce) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  prepared.tree.tree().write("specs/dm.yaml", testing::layer_text(kProducer));
  prepared.tree.write("base/base.yaml",
                      "domain: ADSL\nkeys: [USUBJID]\n"
                      "input:\n  dm: {path: dm.csv, schema: ../specs/dm.yaml}\n"
                      "columns:\n  - copy: {dataset: dm, columns: [USUBJID]}\n"
                      "output: {path: adsl.csv, columns: [USUBJID, AGE]}\n");
  prepared.tree.write("entry.yaml",
                      "parent: base/base.yaml\nmodel: ADaM\n"
                      "columns:\n  - copy: {dataset: dm, columns: [AGE]}\n");
  auto loaded = prepared.prepare("entry.yaml");
  ASSERT_TRUE(loaded) << file_error_text(loaded.error());
  // Both copies draw on one preparation of the producer. A count of 2 would mean that each copy,
  // or each layer, prepared it again.
  EXPECT_EQ(prepared.contracts.reads, 1);
  const Specification& spec = loaded->specification;
  const ColumnDeclaration* usubjid = find_column(spec, "USUBJID");
  const ColumnDeclaration* age = find_column(spec, "AGE");
  ASSERT_NE(usubjid, nullptr);
  ASSERT_NE(age, nullptr);
  // The copy lists only the name, so the label can have come from nowhere but the producer.
  ASSERT_TRUE(usubjid->label);
  EXPECT_EQ(usubjid->label->text, "Unique Subject Identifier");
  EXPECT_EQ(age->type, FieldTypeCode::Int);
  // Each copied definition is traced to the name its copy lists, in the
  // layer that lists it.
  EXPECT_EQ(spec.layer_sources[usubjid->name.position.layer],
            prepared.tree.tree().path("base/base.yaml"));
  EXPECT_EQ(usubjid->name.position.line, 8u);
  EXPECT_EQ(spec.layer_sources[age->name.position.layer], prepared.tree.tree().path("entry.yaml"));
  EXPECT_EQ(age->name.position.line, 6u);
}

// Both refusals are placed on input.dm.schema, the link to the producer, and not on the copy that
// made the link necessary. The path in the first finding is the text as written, not the resolved
// one.
TEST(InheritedPreparation, CopySourcesAreRefusedAtTheInputsSchema) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  struct Case {
    const char* what;
    const char* schema;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"a producer file that does not exist",
       "missing.yaml",
       {"ResourceMissing at input.dm.schema {\"path\":\"missing.yaml\"}"}},
      {"the specification itself",
       "entry.yaml",
       {"ProducerInvalidContract at input.dm.schema "
        "{\"dataset\":\"dm\",\"reason\":\"self_reference\"}"}},
  };
  // A new tree for each case keeps the read count at zero from the start, so the last check in the
  // loop speaks for this case alone.
  for (const Case& item : cases) {
    PreparedTree prepared;
    prepared.tree.write("entry.yaml",
                        std::string("domain: ADSL\nkeys: [USUBJID]\n"
                                    "input:\n  dm: {path: dm.csv, schema: ") +
                            item.schema +
                            "}\ncolumns:\n  - copy: {dataset: dm, columns: [USUBJID]}\n"
                            "output: {path: adsl.csv, columns: [USUBJID]}\n");
    auto refused = prepared.prepare("entry.yaml");
    ASSERT_FALSE(refused) << item.what;
    EXPECT_EQ(entry_findings(refused.error()), item.findings) << item.what;
    // Neither a missing file nor the specification itself gets as far as having its contract read.
    EXPECT_EQ(prepared.contracts.reads, 0) << item.what;
  }
}

// A file that names itself is a self reference, as tested above; a loop through another file is
// reported as a cycle. It can be seen only while b is being prepared on behalf of a, so the
// finding lies one level down, inside the producer error.
TEST(InheritedPreparation, ProducersThatCopyFromEachOtherFormACycle) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  const auto copying = [](const char* other) {
    return std::string("domain: X\nkeys: [USUBJID]\ninput:\n  dm: {path: x.csv, schema: ") + other +
           "}\ncolumns:\n  - copy: {dataset: dm, columns: [USUBJID]}\n"
           "output: {path: x.csv, columns: [USUBJID]}\n";
  };
  // Each file is complete apart from the link to the other, so the cycle is the only reason for
  // refusal.
  prepared.tree.write("a.yaml", copying("b.yaml"));
  prepared.tree.write("b.yaml", copying("a.yaml"));
  auto refused = prepared.prepare("a.yaml");
  ASSERT_FALSE(refused);
  // a's producer b could not be prepared: b's own producer link leads back.
  const auto* load = std::get_if<SpecificationFileError::Load>(&refused.error().reason);
  ASSERT_NE(load, nullptr);
  const auto* producer = std::get_if<specification_load_error::Producer>(&load->error);
  ASSERT_NE(producer, nullptr) << testing::describe_load_error(load->error);
  // The outer error says which input of a failed, and the nested one carries the producer's own
  // refusal under the producer's path.
  EXPECT_EQ(producer->dataset, "dm");
  ASSERT_NE(producer->error, nullptr);
  EXPECT_EQ(producer->error->name, prepared.tree.tree().path("b.yaml"));
  const std::string a = prepared.tree.tree().path("a.yaml");
  const std::string b = prepared.tree.tree().path("b.yaml");
  // The nested error has the same type as the outer one, so entry_findings reads it unchanged. The
  // cycle lists the path walked, with the starting file repeated at the end: a, b, a.
  EXPECT_EQ(entry_findings(*producer->error),
            (std::vector<std::string>{"CopyProducerCycle at input.dm.schema {\"cycle\":[\"" + a +
                                      "\",\"" + b + "\",\"" + a + "\"],\"dataset\":\"dm\"}"}));
}

// The first entry copies from vs, which no layer declares as an input. The dm.yaml it could have
// read exists and is sound, so a count of zero shows that the order of the steps, not a failed
// read, kept the producer out.
TEST(InheritedPreparation, CopyProblemsAreFoundBeforeAnyProducerIsRead) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  prepared.tree.tree().write("dm.yaml", testing::layer_text(kProducer));
  prepared.tree.write(
      "base.yaml",
      "domain: ADSL\nkeys: [USUBJID]\ninput:\n  dm: {path: dm.csv, schema: dm.yaml}\n"
      "output: {path: adsl.csv, columns: [USUBJID]}\n");
  prepared.tree.write("entry.yaml",
                      "parent: base.yaml\ncolumns:\n  - copy: {dataset: vs, columns: [USUBJID]}\n");
  auto refused = prepared.prepare("entry.yaml");
  ASSERT_FALSE(refused);
  EXPECT_EQ(prepared.contracts.reads, 0);
  const auto* load = std::get_if<SpecificationFileError::Load>(&refused.error().reason);
  ASSERT_NE(load, nullptr);
  const auto* member = std::get_if<specification_load_error::MemberRejected>(&load->error);
  ASSERT_NE(member, nullptr) << testing::describe_load_error(load->error);
  // The fault lies in the copy as the entry writes it, so the finding names the entry file and an
  // index into that file's own columns list, columns[0].
  EXPECT_EQ(member->source.name, prepared.tree.tree().path("entry.yaml"));
  EXPECT_EQ(testing::describe_diagnostics(member->findings),
            (std::vector<std::string>{
                "CopyUnknownDataset at columns[0].copy.dataset {\"identifier\":\"vs\"}"}));

  // A contract with faulty declarations is reported for the copying input.
  prepared.tree.write("entry.yaml",
                      "parent: base.yaml\ncolumns:\n  - copy: {dataset: dm, columns: [USUBJID]}\n");
  // Failures are keyed by the producer's domain, which is DM in kProducer, and not by the input
  // name dm. The copy asks for USUBJID only, yet the fault on AGE refuses it: the contract is
  // judged whole.
  prepared.contracts.failures.emplace(
      "DM", column_metadata_failure::Faults{{producer_schema_fault::Label{"AGE"}}});
  auto faulty = prepared.prepare("entry.yaml");
  ASSERT_FALSE(faulty);
  // The path goes on from the schema link into the producer's columns, so the reader sees both the
  // input concerned and the field at fault.
  EXPECT_EQ(entry_findings(faulty.error()),
            (std::vector<std::string>{"ProducerInvalidContract at "
                                      "input.dm.schema.columns.AGE.label "
                                      "{\"dataset\":\"dm\",\"field\":\"AGE\","
                                      "\"reason\":\"label\"}"}));
}

// The limit counts the entry as the first level. With 64 files p0 to p63 the chain just fits; with
// 65 the last one, p64, would be level 65.
TEST(InheritedPreparation, ProducerPreparationsNestAtMost64Deep) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  // p<i> copies from p<i+1>; the last copies nothing.
  const auto write_producers = [](PreparedTree& prepared, int count) {
    // Every file gets its own domain, D0, D1 and so on, while all of them output the same single
    // column. The last index takes the other branch and reads raw data, which ends the chain.
    for (int index = 0; index < count; ++index) {
      std::string text = "domain: D" + std::to_string(index) + "\nkeys: [USUBJID]\n";
      if (index + 1 < count) {
        text += "input:\n  up: {path: up.csv, schema: p" + std::to_string(index + 1) +
                ".yaml}\ncolumns:\n  - copy: {dataset: up, columns: [USUBJID]}\n";
      } else {
        text +=
            "input: {raw: raw.csv}\n"
            "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n";
      }
      text += "output: {path: out.csv, columns: [USUBJID]}\n";
      prepared.tree.write(fmt::format("p{}.yaml", index), text);
    }
  };
  PreparedTree deepest;
  write_producers(deepest, 64);
  auto loaded = deepest.prepare("p0.yaml");
  ASSERT_TRUE(loaded) << file_error_text(loaded.error());
  // The 63 producers are p1 to p63. The entry p0 is prepared without a contract read of its own.
  EXPECT_EQ(deepest.contracts.reads, 63);

  PreparedTree too_deep;
  write_producers(too_deep, 65);
  auto refused = too_deep.prepare("p0.yaml");
  ASSERT_FALSE(refused);
  // Down the nested producer failures to the innermost one.
  const SpecificationFileError* error = &refused.error();
  int depth = 0;
  for (;;) {
    const auto* load = std::get_if<SpecificationFileError::Load>(&error->reason);
    ASSERT_NE(load, nullptr);
    const auto* producer = std::get_if<specification_load_error::Producer>(&load->error);
    // An error that is not about a producer is the innermost one, and it must be the nesting fault
    // itself.
    if (producer == nullptr) {
      const auto* own = std::get_if<specification_load_error::Preparation>(&load->error);
      ASSERT_NE(own, nullptr) << testing::describe_load_error(load->error);
      const auto* nesting = std::get_if<preparation_fault::Nesting>(&own->fault);
      ASSERT_NE(nesting, nullptr);
      // 64 is the limit and 65 the level that was asked for.
      EXPECT_EQ(nesting->limit, (LimitExceeded{"preparation_nesting", 64, 65}));
      break;
    }
    error = producer->error.get();
    ++depth;
  }
  // One step leads from each of p0 to p63 to its producer, which makes 64 steps and ends at p64.
  EXPECT_EQ(depth, 64);
  EXPECT_EQ(error->name, too_deep.tree.tree().path("p64.yaml"));
}

// The dictionary lies beside the base in base/, while the entry lies one directory up. Resolving
// the name against the entry's directory would miss the file, so success shows that the layer that
// wrote the name decides.
TEST(InheritedPreparation, DictionaryFilesAreReadRelativeToTheLayerThatNamesThem) {
  if (!specification_layers_shipped()) GTEST_SKIP() << "no specification layers";
  PreparedTree prepared;
  // Written through the inner tree, so the file holds just the pairs, without the header lines
  // that the outer write adds.
  prepared.tree.tree().write("base/sex.yaml", "M: Male\nF: Female\n");
  prepared.tree.write("base/base.yaml",
                      "domain: DM\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
                      "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
                      "  - {name: SEX, type: str, derivation: {mapping: {source: raw.SEX, "
                      "dict: sex.yaml}}}\n"
                      "  - {name: SEXN, type: str, derivation: {mapping: {source: raw.SEXN, "
                      "dict: sex.yaml}}}\n"
                      "output: {path: dm.csv, columns: [USUBJID, SEX, SEXN]}\n");
  prepared.tree.write("entry.yaml", "parent: base/base.yaml\nmodel: SDTM\n");
  auto loaded = prepared.prepare("entry.yaml");
  ASSERT_TRUE(loaded) << file_error_text(loaded.error());
  const Document& document = loaded->prepared.composition.document;
  // The check is made on the composed document, not on the decoded specification, because there
  // the change of dict from a file name to a mapping can be seen directly.
  const DocumentNode& columns =
      document.node(*find_text_key(document, document.root_node(), "columns"));
  int inlined = 0;
  for (const std::uint64_t item : columns.items()) {
    auto derivation = find_text_key(document, document.node(item), "derivation");
    // Columns without an operation, such as USUBJID with its plain reference, are passed over here
    // or at the mapping lookup below. The final count then guards against passing over everything.
    if (!derivation || document.node(*derivation).kind() != DocumentNodeKind::Mapping) continue;
    // A derivation stands in its long form, its operation under `value`.
    if (const auto value = find_text_key(document, document.node(*derivation), "value")) {
      derivation = value;
    }
    const auto mapping = find_text_key(document, document.node(*derivation), "mapping");
    if (!mapping) continue;
    const auto dict = find_text_key(document, document.node(*mapping), "dict");
    ASSERT_TRUE(dict);
    EXPECT_EQ(document.node(*dict).kind(), DocumentNodeKind::Mapping);
    ++inlined;
  }
  // SEX and SEXN name the same file, and each has the content in its own place.
  EXPECT_EQ(inlined, 2);
  EXPECT_EQ(loaded->node_positions.size(), document.nodes().size());

  // The entry now writes the SEXN derivation itself, with the same name sex.yaml. That name
  // belongs to the entry's directory, where no such file exists, although the base's copy can
  // still be found for SEX.
  prepared.tree.write("entry.yaml",
                      "parent: base/base.yaml\nmodel: SDTM\n"
                      "columns:\n  - {name: SEXN, derivation: {mapping: {source: raw.SEXN, "
                      "dict: sex.yaml}}}\n");
  auto missing = prepared.prepare("entry.yaml");
  ASSERT_FALSE(missing);
  const auto* dictionary = std::get_if<SpecificationFileError::Dictionary>(&missing.error().reason);
  // A dictionary failure is a reason of its own beside Load, so entry_findings could not describe
  // it.
  ASSERT_NE(dictionary, nullptr) << file_error_text(missing.error());
  const auto* reading = std::get_if<dictionary_fault::Reading>(&dictionary->fault);
  ASSERT_NE(reading, nullptr);
  // The path leads through the column's name instead of its index, so it stays meaningful after
  // the layers are merged.
  EXPECT_EQ(reading->path, "columns.SEXN.derivation.mapping.dict");
  EXPECT_EQ(loader_fault_kind(reading->fault).kind, ReferenceFaultKind::Missing);
}

}  // namespace
}  // namespace quelt
