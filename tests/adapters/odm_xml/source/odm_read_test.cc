/*
 * Reads the same ODM sources through the host's resources and from files on disk, and checks that
 * both ways give the same table or the same diagnostic text. OdmSources stores each source in a
 * temporary folder and in a memory resolver under one name, and result_text turns either outcome
 * into a string that can be compared. The tests cover stored forms, faulty content, option checks,
 * classification by name and first bytes, and gzip-compressed XML. Those that need the shared
 * snapshot skip themselves when its folder is absent; the suffix test needs no data.
 */
#include "adapters/odm_xml/source/odm_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/host_resources/host_resources.h"
#include "adapters/host_resources/memory_resolver.h"
#include "adapters/odm_xml/items/odm_walk.h"
#include "adapters/odm_xml/source/archive_member.h"
#include "adapters/odm_xml/xml/archive_stream.h"
#include "adapters/public_table/public_column_table.h"
#include "core/diagnostic/diagnostic_json.h"
#include "core/diagnostic/message_template.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "facade/host/host_resource_provider.h"
#include "support/python_oracle.h"
#include "support/tar_blocks.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::tar_end;
using testing::tar_file;

// The expected values below are tied to this document: it gives 165 rows and is 66836 bytes long,
// so replacing it means updating the row counts and the limit messages.
constexpr std::string_view kSnapshot = "examples-1.3.2/odmlib-odm-data-snapshot.xml";

// The shared corpus sits beside the checkout; the tests built on its
// snapshot are skipped without it.
bool have_odm_corpus() {
  return std::filesystem::is_directory(std::string(QUELT_TESTDATA) + "/odm");
}

// Binary mode keeps the bytes as stored, so size() is the file's length, which the exact byte
// limit cases rely on. A file that cannot be opened gives an empty string.
std::string testdata_file(std::string_view name) {
  std::ifstream in(std::string(QUELT_TESTDATA) + "/odm/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parameters are ordered by how often the tests change them, not in the order of the struct,
// which starts with the member. The default of 1 << 24 bytes is 16 MiB, far above the snapshot's
// size, so the limit plays no part unless a test sets it.
OdmReadOptions source_options(std::uint64_t expanded = 1 << 24, std::uint64_t depth = 64,
                            std::optional<std::string> member = std::nullopt) {
  return OdmReadOptions{std::move(member), 16, expanded, depth};
}

// The messages of a failure's diagnostics, shown under `shown`; "table" for
// a table failure, "rows N" for a table.
std::string result_text(const std::expected<PublicTable, OdmReadError>& read,
                        std::string_view shown) {
  if (read) return "rows " + std::to_string(read->rows());
  std::string out;
  // One error can give several diagnostics, which are joined by newlines in the order they are
  // returned.
  for (const Diagnostic& d : odm_read_failure_diagnostics(read.error(), shown)) {
    if (!out.empty()) out += "\n";
    out += diagnostic_message(d);
  }
  return out.empty() ? "table" : out;
}

// Reads the same sources through the host's resources and from files.
class OdmSources {
 public:
  OdmSources() : memory_(std::make_shared<MemoryResolver>()) {}

  // Must run before either read of the name, since it fills both stores. Adding a name that
  // already exists in the folder writes that file again.
  void add(const std::string& name, const std::string& bytes) {
    tree_.write(name, bytes);
    // The resource is registered under the root with the path /name and holds its own shared copy
    // of the bytes, so the caller's string may go away.
    memory_->register_resource("/", name, "/" + name, std::make_shared<const std::string>(bytes));
  }
  std::expected<PublicTable, OdmReadError> from_host(const std::string& name,
                                                     const OdmReadOptions& options) const {
    return read_odm_via_host(host_resource_provider(memory_), name, options);
  }
  std::expected<PublicTable, OdmReadError> from_file(const std::string& name,
                                                     const OdmReadOptions& options) const {
    return read_odm_from_file(tree_.path(name), options);
  }
  // Both variants' results, which must agree.
  std::string both(const std::string& name, const OdmReadOptions& options) const {
    // Both results are shown under the plain name, although the file variant opens a full path in
    // the temporary folder. Otherwise the two messages would differ by the path alone.
    const std::string host = result_text(from_host(name, options), name);
    const std::string file = result_text(from_file(name, options), name);
    if (host == file) return host;
    // A disagreement returns both texts, which matches no expected string, so the test fails and
    // prints the two side by side.
    return "host: " + host + "\nfile: " + file;
  }
  // Lets a test have a script write files into the same folder that from_file reads; such files
  // are unknown to the host until add registers them.
  const testing::TempTree& tree() const { return tree_; }

 private:
  testing::TempTree tree_;
  std::shared_ptr<MemoryResolver> memory_;
};

// Writes the snapshot in every stored form into the folder named by the
// input: plain, ustar with macOS metadata beside it, pax, a gzip TAR of two
// gzip members, and gzip-compressed XML.
constexpr char kStoredForms[] = R"PY(
import gzip, io, sys, tarfile
folder, snapshot = open(sys.argv[1]).read().split("\n")[:2]
data = open(snapshot, "rb").read()
def tar_bytes(form, members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as tar:
        for name, content, extra in members:
            info = tarfile.TarInfo(name)
            info.size = len(content)
            info.mtime = 1700000000
            info.pax_headers = extra
            tar.addfile(info, io.BytesIO(content))
    return out.getvalue()
open(folder + "/plain.xml", "wb").write(data)
open(folder + "/ustar.tar", "wb").write(tar_bytes(tarfile.USTAR_FORMAT, [
    ("__MACOSX/._odm.xml", b"\x00\x05\x16\x07 metadata", {}), ("study/odm.xml", data, {})]))
open(folder + "/pax.tar", "wb").write(tar_bytes(tarfile.PAX_FORMAT, [
    ("notes.txt", b"not xml", {}), ("odm.xml", data, {"comment": "a pax record"})]))
whole = tar_bytes(tarfile.GNU_FORMAT, [("odm.xml", data, {})])
half = len(whole) // 2
cut = gzip.compress(whole)
open(folder + "/broken.tgz", "wb").write(cut[:len(cut) // 2])
open(folder + "/two.tar.gz", "wb").write(gzip.compress(whole[:half]) + gzip.compress(whole[half:]))
open(folder + "/odm.xml.gz", "wb").write(gzip.compress(data))
print("written")
)PY";

// The five forms are read in two ways each, ten reads in all. The first table becomes the
// reference and the other nine are compared with it column by column, so equal row counts alone
// are not enough.
TEST(OdmRead, EveryStoredFormGivesTheSameTable) {
  if (!have_odm_corpus()) GTEST_SKIP() << "no shared test data";
  OdmSources sources;
  const std::string snapshot_path = std::string(QUELT_TESTDATA) + "/odm/" + std::string(kSnapshot);
  // The script takes its input as two lines, the output folder and the snapshot path. Its printed
  // word comes last, so a match shows that all the files were written before the loop opens them.
  ASSERT_EQ(testing::run_python(kStoredForms, sources.tree().root() + "\n" + snapshot_path),
            std::optional<std::string>("written\n"));
  const char* forms[] = {"plain.xml", "ustar.tar", "pax.tar", "two.tar.gz", "odm.xml.gz"};
  std::optional<ColumnTable> expected;
  for (const char* form : forms) {
    std::ifstream in(sources.tree().path(form), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The copy under host/ keeps the suffix, which matters because the name takes part in deciding
    // how the bytes are read. The script's own file stays in place for the file variant.
    sources.add(std::string("host/") + form, bytes.str());
    for (const bool host : {true, false}) {
      const std::string name = host ? std::string("host/") + form : std::string(form);
      auto table =
          host ? sources.from_host(name, source_options()) : sources.from_file(name, source_options());
      // An assertion is needed here because the table is dereferenced right after it; the message
      // shows the diagnostics of the failed read.
      ASSERT_TRUE(table.has_value()) << name << ": " << result_text(table, name);
      auto columns = column_table_from_public_table(*table);
      ASSERT_TRUE(columns.has_value()) << name;
      EXPECT_EQ(columns->rows(), 165u) << name;
      if (!expected)
        expected = std::move(*columns);
      else
        EXPECT_TRUE(column_tables_equal(&*expected, &*columns)) << name;
    }
  }
  // A gzip stream cut off in the member's data: the archive is invalid, not
  // unreadable.
  std::ifstream broken(sources.tree().path("broken.tgz"), std::ios::binary);
  std::ostringstream broken_bytes;
  broken_bytes << broken.rdbuf();
  sources.add("broken.tgz", broken_bytes.str());
  // The script kept the first half of the compressed bytes, so the gzip header is intact and the
  // fault appears while expanding.
  EXPECT_EQ(sources.both("broken.tgz", source_options()),
            "the archive broken.tgz cannot be read: invalid gzip data");
}

TEST(OdmRead, OneFixturePerFault) {
  if (!have_odm_corpus()) GTEST_SKIP() << "no shared test data";
  OdmSources sources;
  const std::string snapshot = testdata_file(kSnapshot);
  const auto replaced = [&snapshot](std::string_view from, std::string_view to) {
    std::string text = snapshot;
    // Changes the first occurrence and leaves the rest of the document as it was. The searched
    // text must be present: otherwise find returns npos and replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The start tag is left open, so a case has to supply the closing bracket itself.
  const std::string odm_open = "<ODM xmlns=\"http://www.cdisc.org/ns/odm/v1.3\"";
  // Contents with NUL bytes need an explicit length, or the string would end at the first NUL. The
  // UTF-16 case is a 2-byte mark plus six characters of 2 bytes, 14 in all; the xz case is 1 + 4 +
  // 1 + 4 = 10. The xz literal is split after FD because the following 7 is a hex digit and would
  // extend the escape.
  const struct {
    const char* name;
    std::string content;
    const char* expected;
  } faults[] = {
      {"doctype.xml", "<?xml version=\"1.0\"?><!DOCTYPE ODM><ODM/>",
       "doctype.xml uses XML the reader does not support: DOCTYPE declarations are not supported"},
      {"remove.xml", replaced("<ItemData ", "<ItemData TransactionType=\"Remove\" "),
       "remove.xml is not a snapshot: ItemData declares TransactionType Remove"},
      {"two_values.xml",
       odm_open + "><ClinicalData StudyOID=\"S\" MetaDataVersionOID=\"M\">"
                  "<SubjectData SubjectKey=\"1\"><StudyEventData StudyEventOID=\"E\"><FormData "
                  "FormOID=\"F\"><ItemGroupData ItemGroupOID=\"G\"><ItemData ItemOID=\"I\">"
                  "<Value>1</Value><Value>2</Value></ItemData></ItemGroupData></FormData>"
                  "</StudyEventData></SubjectData></ClinicalData></ODM>",
       "the ItemData I in two_values.xml holds a value the item table cannot represent: has "
       "multiple Value children"},
      {"utf16.xml", std::string("\xFF\xFE<\0O\0D\0M\0/\0>\0", 14),
       "utf16.xml uses XML the reader does not support: ODM XML must be encoded as UTF-8, not "
       "UTF-16"},
      {"escape.tar", tar_file("../x.xml", "<ODM/>") + tar_end(),
       "no member of escape.tar can be read: unsafe TAR member path \"../x.xml\""},
      {"xz.xml",
       std::string("\xFD"
                   "7zXZ\0rest",
                   10),
       "xz.xml uses xz compression, but only plain and gzip TAR archives are read"},
  };
  for (const auto& fault : faults) {
    sources.add(fault.name, fault.content);
    EXPECT_EQ(sources.both(fault.name, source_options()), fault.expected) << fault.name;
  }
  // A member that is not the same entry on the second pass.
  const std::string before = tar_file("a.xml", snapshot) + tar_end();
  // The trailing space leaves the XML well-formed and the name unchanged, so the member's size,
  // one byte larger, is the sole difference to detect.
  const std::string after = tar_file("a.xml", snapshot + " ") + tar_end();
  int passes = 0;
  const ArchiveStreamFactory open_stream = [&]() -> std::expected<ArchiveStream, OdmReadError> {
    const std::string& bytes = passes++ == 0 ? before : after;
    return ArchiveStream::plain(StoredBytes::in_memory(bytes), bytes.size());
  };
  auto reader = open_archive_member(open_stream, source_options());
  // The change is found while opening, before any event is requested. The assertion also guards
  // the call to error() below, which requires a failed result.
  ASSERT_FALSE(reader.has_value());
  // Wrapping the error in std::unexpected lets it convert to the table result that result_text
  // takes, although it came from opening a reader.
  EXPECT_EQ(result_text(std::unexpected(reader.error()), "changed.tar"),
            "the archive changed.tar cannot be read: TAR member changed between reads");
}

TEST(OdmRead, OptionsAreCheckedInEachVariantsOrder) {
  if (!have_odm_corpus()) GTEST_SKIP() << "no shared test data";
  OdmSources sources;
  sources.add("s.xml", testdata_file(kSnapshot));
  // The smallest permitted depth is 8, so 7 is refused and 8 accepted, and the snapshot can be
  // read in full at that minimum.
  const std::string depth_refused = "max_xml_depth has the value 7, which is not permitted";
  EXPECT_EQ(sources.both("s.xml", source_options(1 << 24, 7)), depth_refused);
  EXPECT_EQ(sources.both("s.xml", source_options(1 << 24, 8)), "rows 165");
  EXPECT_EQ(sources.both("s.xml", source_options(1 << 24, 1000)), "rows 165");
  // Both limits are zero here and the byte limit is the one reported, so it is checked ahead of
  // the member limit.
  EXPECT_EQ(sources.both("s.xml", OdmReadOptions{std::nullopt, 0, 0, 8}),
            "max_expanded_bytes has the value 0, which is not permitted");
  // With a byte limit of 1 the snapshot could not be read either, yet the member limit is
  // reported: options are checked before content. It is checked even though the source is plain
  // XML and has no members.
  EXPECT_EQ(sources.both("s.xml", OdmReadOptions{std::nullopt, 0, 1, 8}),
            "max_archive_members has the value 0, which is not permitted");
  // A file that cannot be opened is reported before a bad option; the host
  // checks the options first.
  EXPECT_EQ(result_text(sources.from_file("missing.xml", source_options(1 << 24, 0)), "missing.xml"),
            "missing.xml does not exist");
  // The same missing name and the same bad depth as above; the different message shows the order
  // of the checks, which is why both() cannot be used for this pair.
  EXPECT_EQ(result_text(sources.from_host("missing.xml", source_options(1 << 24, 0)), "missing.xml"),
            "max_xml_depth has the value 0, which is not permitted");
  // The check is called on its own, without a source. A depth of 3 has to give an error, since the
  // result is dereferenced at once and its first diagnostic taken.
  const Diagnostic option =
      odm_read_failure_diagnostics(*check_odm_read_options(source_options(1 << 24, 3)), "s.xml")[0];
  // The JSON carries the minimum of 8 next to the refused value, whereas the message text names
  // the value alone.
  EXPECT_EQ(to_compact_json(diagnostic_to_json(option)),
            R"({"condition":"value_not_permitted","context":{"minimum":8,"value":3},)"
            R"("phase":"validation","rule":"ODM-1","spec_paths":["max_xml_depth"]})");
}

TEST(OdmRead, ClassificationByNameAndFirstBytes) {
  if (!have_odm_corpus()) GTEST_SKIP() << "no shared test data";
  OdmSources sources;
  const std::string snapshot = testdata_file(kSnapshot);
  // One byte less than a 512-byte header block. The name a.xml fills bytes 0 to 4 and NUL padding
  // follows, which is why the XML error is reported at byte 5.
  std::string header_only = tar_file("a.xml", "<ODM/>").substr(0, 511);
  // A TAR suffix in any letter case demands an archive, so plain XML or an empty file under such a
  // name is refused. Under other names the first bytes decide: 1F 8B is taken as gzip, 1F alone
  // goes to the XML reader, and a zero block is an archive without entries. A .gz name does not
  // demand compression, so plain XML under it is still read.
  const struct {
    const char* name;
    std::string content;
    OdmReadOptions options;
    const char* expected;
  } cases[] = {
      {"empty.xml", "", source_options(),
       "empty.xml is not well-formed XML at byte 0: document has no root element"},
      {"empty.tar", "", source_options(), "the archive empty.tar cannot be read: not a TAR archive"},
      {"gzip.xml", "\x1F\x8B", source_options(),
       "the archive gzip.xml cannot be read: invalid gzip data"},
      {"unit.xml", "\x1F<ODM/>", source_options(),
       "unit.xml is not well-formed XML at byte 0: invalid XML character U+001F"},
      // 511 bytes of a header block are no TAR: the XML reader meets its NUL.
      {"short.xml", header_only, source_options(),
       "short.xml is not well-formed XML at byte 5: invalid XML character U+0000"},
      {"zeros.xml", std::string(512, '\0'), source_options(),
       "no member of zeros.xml can be read: TAR input must contain exactly one XML member or "
       "receive archive_member"},
      {"plain.Tar.Gz", snapshot, source_options(),
       "the archive plain.Tar.Gz cannot be read: not a TAR archive"},
      {"plain.TGZ", snapshot, source_options(),
       "the archive plain.TGZ cannot be read: not a TAR archive"},
      {"plain.gz", snapshot, source_options(), "rows 165"},
      {"b.tar.bz2", "BZh91AY&SY", source_options(),
       "b.tar.bz2 uses bzip2 compression, but only plain and gzip TAR archives are read"},
      {"zstd.xml", "\x28\xB5\x2F\xFD", source_options(),
       "zstd.xml uses zstd compression, but only plain and gzip TAR archives are read"},
      {"exact.xml", snapshot, source_options(snapshot.size()), "rows 165"},
      {"over.xml", snapshot, source_options(snapshot.size() - 1),
       "over.xml exceeds a read limit: ODM XML exceeds 66835 bytes"},
      {"member.xml", snapshot, source_options(1 << 24, 64, "odm.xml"),
       "no member of member.xml can be read: archive_member requires a TAR input"},
      {"inside.tar", tar_file("odm.xml", snapshot) + tar_end(),
       source_options(1 << 24, 64, "odm.xml"), "rows 165"},
  };
  for (const auto& c : cases) {
    // The names in the table are distinct, so no case replaces the source of another.
    sources.add(c.name, c.content);
    EXPECT_EQ(sources.both(c.name, c.options), c.expected) << c.name;
  }
}

// A gzip-compressed document that is no archive is read as XML under the
// XML byte limit, and an archive_member on it is refused as on plain XML.
TEST(OdmRead, GzipCompressedXml) {
  if (!have_odm_corpus()) GTEST_SKIP() << "no shared test data";
  OdmSources sources;
  const std::string snapshot = testdata_file(kSnapshot);
  const std::string snapshot_path = std::string(QUELT_TESTDATA) + "/odm/" + std::string(kSnapshot);
  // The script prints nothing, so the check is that it ran at all, not what it returned.
  ASSERT_TRUE(testing::run_python(
      "import gzip, sys\nfolder, path = open(sys.argv[1]).read().split('\\n')[:2]\n"
      "open(folder + '/odm.xml.gz', 'wb').write(gzip.compress(open(path, 'rb').read()))\n",
      sources.tree().root() + "\n" + snapshot_path));
  std::ifstream in(sources.tree().path("odm.xml.gz"), std::ios::binary);
  std::ostringstream compressed;
  compressed << in.rdbuf();
  // The script wrote the file to disk, where the host variant cannot see it. Adding the bytes just
  // read registers them with the resolver and rewrites the file with the same content.
  sources.add("odm.xml.gz", compressed.str());
  // The limit counts expanded bytes: a budget equal to the snapshot's size passes and one byte
  // less fails. The message speaks of ODM XML, not of compressed TAR input, so the stream was
  // recognized as a document.
  EXPECT_EQ(sources.both("odm.xml.gz", source_options(snapshot.size())), "rows 165");
  EXPECT_EQ(sources.both("odm.xml.gz", source_options(snapshot.size() - 1)),
            "odm.xml.gz exceeds a read limit: ODM XML exceeds 66835 bytes");
  // The requested name equals the file's name without .gz, and it is refused all the same: a gzip
  // stream is not treated as an archive with one member.
  EXPECT_EQ(sources.both("odm.xml.gz", source_options(1 << 24, 64, "odm.xml")),
            "no member of odm.xml.gz can be read: archive_member requires a TAR input");
}

// The leading dot belongs to the suffix, so .tar alone matches while tar and tar.gz do not. Letter
// case is ignored, and .gz counts when .tar stands before it, as in x.tar.gz.
TEST(OdmRead, TarSuffix) {
  const std::pair<const char*, bool> names[] = {
      {"a.tar", true},   {"a.TGZ", true},    {"a.Tar.Gz", true},   {".tar", true},
      {"tar", false},    {"a.gz", false},    {"a.tar.bz2", false}, {"a.xml", false},
      {"tar.gz", false}, {"x.tar.gz", true},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(has_tar_suffix(name), expected) << name;
}

}  // namespace
}  // namespace quelt
