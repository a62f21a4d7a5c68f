// Fixing every YAML fixture of the repository, as written and with its line
// breaks converted to CRLF and to a mix of LF, CRLF and CR: fixing twice
// equals fixing once, the fixed document reads the same to the engine and
// to Python's yaml module, comments and content stay, and only the lines a
// fix concerns change.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/lint/document_rules.h"
#include "adapters/lint/fix_rewrite.h"
#include "adapters/lint/lint_source.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line with its own break, as the text holds it.
std::vector<std::string> lines_with_breaks(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' && text[at] != '\r') continue;
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    lines.emplace_back(text.substr(start, at + 1 - start));
    start = at + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string with_breaks(std::string_view text, const std::vector<std::string_view>& breaks) {
  std::string out;
  std::size_t line_idx = 0;
  for (const std::string_view line : split_source_lines(text)) {
    out += line;
    out += breaks[line_idx++ % breaks.size()];
  }
  return out;
}

// The words of a text without the braces and commas of flow mappings,
// which a wrap turns into block mappings.
std::map<std::string, int> words(std::string_view text) {
  std::map<std::string, int> counts;
  std::string stripped(text);
  std::erase_if(stripped, [](char c) { return c == '{' || c == '}' || c == ','; });
  std::istringstream in{stripped};
  std::string word;
  while (in >> word) {
    if (word != "-") ++counts[word];
  }
  return counts;
}

bool is_blank(std::string_view line) { return trim_text(line).empty(); }

// Whether the fixer may have rewritten lines rather than moved them: a
// wrapped line, or a reorder that moves the dash of a sequence item.
bool rewrites_lines(std::string_view text) {
  auto source = read_lint_source(text);
  if (!source) return false;
  for (const LintFinding& finding : lint_document_rules(*source)) {
    if (finding.finding == "line_width") return true;
    if (finding.finding == "field_order" && finding.spec_path.find('[') != std::string::npos) {
      return true;
    }
    if (finding.finding == "field_order" && finding.spec_path.find('.') != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool has_edit_fixes(std::string_view text) {
  auto source = load_lint_source(text);
  if (!source) return false;
  const std::vector<LintFinding> findings = lint_document_rules(*source);
  return std::any_of(findings.begin(), findings.end(),
                     [](const LintFinding& finding) { return finding.fix.has_value(); });
}

std::vector<std::filesystem::path> yaml_fixtures() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {QUELT_FIXTURES, QUELT_FIXTURES "/../../bench/adlb"}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->is_regular_file() && it->path().extension() == ".yaml") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(LintRoundTrip, EveryYamlFixture) {
  const std::vector<std::filesystem::path> files = yaml_fixtures();
  ASSERT_GT(files.size(), 10u);
  testing::TempTree pairs;
  std::string pair_list;
  std::size_t fixed_count = 0;
  std::size_t pair_idx = 0;
  for (const std::filesystem::path& file : files) {
    const std::string original = read_file(file);
    if (!read_lint_source(original)) continue;
    const std::vector<std::pair<const char*, std::string>> variants{
        {"as written", original},
        {"crlf", with_breaks(original, {"\r\n"})},
        {"mixed", with_breaks(original, {"\n", "\r\n", "\r"})},
    };
    for (const auto& [variant, text] : variants) {
      const std::string where = file.string() + " (" + variant + ")";
      const std::string fixed = fix_document_checked(text, false);
      EXPECT_EQ(fix_document_checked(fixed, false), fixed) << where;
      if (fixed == text) continue;
      ++fixed_count;
      // Edit fixes change the document by design; the layout fixes alone
      // must leave it equal.
      const bool layout_only = !has_edit_fixes(text);
      if (layout_only) {
        EXPECT_TRUE(same_yaml_document(text, fixed)) << where;
      }
      EXPECT_EQ(comment_line_counts(text), comment_line_counts(fixed)) << where;
      if (layout_only) {
        EXPECT_EQ(words(text), words(fixed)) << where;
      }
      EXPECT_TRUE(fixed.ends_with('\n') || fixed.ends_with('\r')) << where;
      if (layout_only && !rewrites_lines(text)) {
        // Every line the fix kept has its bytes and its own break: only
        // blank lines come and go, and a missing final break is added.
        std::multiset<std::string> before;
        for (std::string& line : lines_with_breaks(text)) {
          if (!is_blank(line)) before.insert(std::move(line));
        }
        const std::vector<std::string> after = lines_with_breaks(fixed);
        for (std::size_t line_idx = 0; line_idx < after.size(); ++line_idx) {
          const std::string& line = after[line_idx];
          if (is_blank(line)) continue;
          auto found = before.find(line);
          if (found == before.end() && line_idx + 1 == after.size()) {
            found = before.find(std::string(trim_text_end(line)));
          }
          EXPECT_NE(found, before.end()) << where << ": " << line;
          if (found != before.end()) before.erase(found);
        }
        EXPECT_TRUE(before.empty()) << where;
      }
      if (!layout_only) continue;
      const std::string name = std::to_string(pair_idx++);
      pairs.write(name + ".in", text);
      pairs.write(name + ".out", fixed);
      pair_list += name + "\t" + where + "\n";
    }
  }
  EXPECT_GT(fixed_count, 0u);
  pairs.write("pairs.txt", pair_list);
  pairs.write("compare.py",
              "import sys, yaml\n"
              "root = sys.argv[1]\n"
              "bad = 0\n"
              "for line in open(root + '/pairs.txt'):\n"
              "    name, where = line.rstrip('\\n').split('\\t', 1)\n"
              "    try:\n"
              "        a = yaml.safe_load(open(root + '/' + name + '.in', 'rb'))\n"
              "    except yaml.YAMLError:\n"
              "        continue\n"
              "    b = yaml.safe_load(open(root + '/' + name + '.out', 'rb'))\n"
              "    if a != b:\n"
              "        bad += 1\n"
              "        print('differs:', where)\n"
              "sys.exit(1 if bad else 0)\n");
  if (std::system("python3 -c 'import yaml' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-yaml is not installed";
  }
  const std::string command = "python3 " + pairs.path("compare.py") + " " + pairs.root();
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace quelt
