// The XML layer checked against an independent parser: libxml2's xmllint
// accepts exactly the documents the reader accepts, on real ODM and
// Define-XML documents without DOCTYPE and on well-formedness mutations of
// small ones, and counts as many elements as the reader has Start events.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Binary mode keeps line endings as stored, so both parsers see the same bytes. A file that cannot
// be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// "reject", or the number of elements.
std::string engine_verdict(std::string_view document) {
  OdmXmlReader reader = new_odm_xml_reader(document, std::nullopt, 256);
  int starts = 0;
  for (;;) {
    auto event = next_xml_event(reader);
    // Every kind of error becomes the same word, since only acceptance and the element count are
    // compared with xmllint, not the messages.
    if (!event) return "reject";
    if (event->kind == XmlEventKind::Start) ++starts;
    if (event->kind == XmlEventKind::Eof) return std::to_string(starts);
  }
}

// xmllint's verdict on every file, in one shell.
std::map<std::string, std::string> xmllint_verdicts(const std::vector<std::string>& paths) {
  std::string script;
  for (const std::string& path : paths) {
    // For each file the script prints the path and a tab, then either the element count or
    // `reject`. The path stands in single quotes, so it must not contain one itself. `--nonet`
    // keeps xmllint off the network.
    script += "printf '%s\\t' '" + path + "'; if xmllint --noout --nonet '" + path +
              "' 2>/dev/null; then xmllint --nonet --xpath 'count(//*)' '" + path +
              "' 2>/dev/null; echo; else echo reject; fi\n";
  }
  std::map<std::string, std::string> verdicts;
  FILE* pipe = ::popen(script.c_str(), "r");
  // An empty map makes the caller's size check fail, so a shell that did not start cannot pass as
  // agreement.
  if (pipe == nullptr) return verdicts;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t tab = text.find('\t');
    // Lines without a tab are skipped, which covers the blank line `echo` adds when xmllint has
    // already ended its own output with a newline.
    if (tab != std::string::npos) verdicts[text.substr(0, tab)] = text.substr(tab + 1);
  }
  ::pclose(pipe);
  return verdicts;
}

// Builds prefixes of 1, 98, 195 and so on bytes, then single edits. A mutant need not be
// malformed: the test asks only that both parsers agree on it.
std::vector<std::string> mutations(const std::string& document) {
  std::vector<std::string> out;
  for (std::size_t cut = 1; cut < document.size(); cut += 97) out.push_back(document.substr(0, cut));
  // Each edit changes the first match in a fresh copy, so edits do not add up, and a pattern that
  // is absent yields no mutant. In a document with an XML declaration the first `>` is the one
  // that closes the declaration.
  const auto edit_at = [&](std::string_view find, std::string_view replace) {
    const std::size_t at = document.find(find);
    if (at == std::string::npos) return;
    std::string edited = document;
    edited.replace(at, find.size(), replace);
    out.push_back(edited);
  };
  edit_at("</", "<");
  edit_at(">", "");
  edit_at("=\"", "=");
  edit_at("\" ", "\"");
  edit_at("</", "</x");
  edit_at("<!--", "<!-- -- ");
  edit_at(">", ">&nbsp;");
  edit_at(">", ">&#1;");
  edit_at(">", "><");
  edit_at(">", ">]]>");
  edit_at("/>", "/></extra>");
  edit_at(" ", " a='1' a='2' ");
  edit_at("<", "x<");
  edit_at("<", "<?xml version='1.0'?><");
  edit_at("?>", "?><!--");
  return out;
}

TEST(XmllintOracle, AcceptsWhatXmllintAcceptsAndCountsItsElements) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  testing::TempTree tree;
  std::vector<std::string> paths;
  std::map<std::string, std::string> engine;
  // The file on disk and the engine's input come from the same string, and the path is the key
  // that joins the two verdicts.
  const auto add = [&](const std::string& name, const std::string& document) {
    tree.write(name, document);
    paths.push_back(tree.path(name));
    engine[tree.path(name)] = engine_verdict(document);
  };
  // The shared corpus, when the checkout has it beside the repository.
  const std::filesystem::path testdata(QUELT_TESTDATA);
  const bool have_corpus = std::filesystem::is_directory(testdata / "odm");
  // The unedited sample has the elements ODM, Study and Empty, so both sides should answer "3".
  std::vector<std::string> to_mutate = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- study -->\n<ODM a=\"1\" b='&lt;&#65;'>"
      "<Study OID=\"S\"><![CDATA[x]]>text &amp; more<Empty/></Study><?pi data?></ODM>\n"};
  if (have_corpus) {
    int count = 0;
    for (const char* folder : {"odm", "define-xml-2.1"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(testdata / folder)) {
        if (entry.path().extension() != ".xml") continue;
        const std::string document = file_text(entry.path());
        if (document.find("<!DOCTYPE") != std::string::npos) continue;
        add("corpus" + std::to_string(count++) + ".xml", document);
      }
    }
    // Guards against a corpus folder that exists but holds hardly any usable documents, where the
    // comparison would prove little.
    ASSERT_GE(count, 10);
    to_mutate.push_back(file_text(testdata / "odm/examples-1.3.2/odmlib-test_clinical_data_01.xml"));
  }
  // The counter runs on across sources, so the second source's files do not overwrite those of the
  // first.
  int mutated = 0;
  for (const std::string& source : to_mutate) {
    add("original" + std::to_string(mutated) + ".xml", source);
    for (const std::string& document : mutations(source)) {
      add("mutant" + std::to_string(mutated++) + ".xml", document);
    }
  }
  const auto oracle = xmllint_verdicts(paths);
  // Requires one verdict for each path before comparing, so a file that xmllint gave no line for
  // fails here.
  ASSERT_EQ(oracle.size(), paths.size());
  for (const std::string& path : paths) {
    EXPECT_EQ(engine[path], oracle.at(path)) << path << "\n" << file_text(path).substr(0, 400);
  }
}

}  // namespace
}  // namespace quelt
