// Writes the tables of the shipped layers (adapters/shipped_schema/layer_tables.h):
// every layer file named on the command line decoded by the engine's YAML
// decoder, its nodes and positions written as literals.
//
//   quelt_layer_tables <output.cc> <layer.yaml>...
//
// A layer the decoder refuses stops the build with its file and message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace {

struct LayerFile {
  std::string name;
  std::string path;
};

// A C++ string literal of any bytes: printable ASCII as itself, everything
// else and the characters that would end or escape the literal as three-digit
// octal escapes, in pieces of at most 96 source characters.
std::string string_literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t piece = 0;
  for (const unsigned char byte : bytes) {
    if (piece >= 96) {
      out += "\"\n    \"";
      piece = 0;
    }
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out += static_cast<char>(byte);
      piece += 1;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
      out += escape;
      piece += 4;
    }
  }
  return out + "\"";
}

std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ok = static_cast<bool>(in) || in.eof();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quelt_layer_tables <output.cc> <layer.yaml>...\n");
    return 2;
  }
  std::vector<LayerFile> files;
  for (int index = 2; index < argc; ++index) {
    files.push_back(LayerFile{std::filesystem::path(argv[index]).filename().string(), argv[index]});
  }
  std::ranges::sort(files, {}, &LayerFile::name);

  std::string characters;
  std::vector<std::uint32_t> links;
  std::vector<double> floats;
  std::ostringstream nodes;
  std::ostringstream positions;
  std::ostringstream layers;
  std::uint32_t node_total = 0;
  for (const LayerFile& file : files) {
    bool ok = false;
    const std::string text = read_file(file.path, ok);
    if (!ok) {
      std::fprintf(stderr, "%s: cannot be read\n", file.path.c_str());
      return 1;
    }
    const auto decoded = quelt::decode_yaml_document(text);
    if (!decoded) {
      std::fprintf(stderr, "%s: the YAML decoder refuses this layer\n", file.path.c_str());
      return 1;
    }
    const quelt::Document& document = decoded->document;
    // The tables hold 32-bit numbers.
    if (text.size() >= UINT32_MAX || characters.size() + text.size() >= UINT32_MAX ||
        links.size() + 2 * document.nodes().size() >= UINT32_MAX) {
      std::fprintf(stderr, "%s: too large for the layer tables\n", file.path.c_str());
      return 1;
    }
    for (const quelt::DocumentNode& node : document.nodes()) {
      std::uint32_t first = 0;
      std::uint32_t count = 0;
      switch (node.kind()) {
        case quelt::DocumentNodeKind::Null:
          break;
        case quelt::DocumentNodeKind::Bool:
          first = node.bool_value() ? 1 : 0;
          break;
        case quelt::DocumentNodeKind::Integer:
        case quelt::DocumentNodeKind::Text: {
          const std::string_view scalar = node.kind() == quelt::DocumentNodeKind::Integer
                                              ? node.integer_text()
                                              : node.text_value();
          first = static_cast<std::uint32_t>(characters.size());
          count = static_cast<std::uint32_t>(scalar.size());
          characters += scalar;
          break;
        }
        case quelt::DocumentNodeKind::Float:
          first = static_cast<std::uint32_t>(floats.size());
          floats.push_back(node.float_value());
          break;
        case quelt::DocumentNodeKind::Sequence:
          first = static_cast<std::uint32_t>(links.size());
          count = static_cast<std::uint32_t>(node.items().size());
          for (const std::uint64_t item : node.items()) links.push_back(static_cast<std::uint32_t>(item));
          break;
        case quelt::DocumentNodeKind::Mapping:
          first = static_cast<std::uint32_t>(links.size());
          count = static_cast<std::uint32_t>(node.entries().size());
          for (const quelt::MappingEntry& entry : node.entries()) {
            links.push_back(static_cast<std::uint32_t>(entry.key));
            links.push_back(static_cast<std::uint32_t>(entry.value));
          }
          break;
      }
      nodes << "    {" << static_cast<unsigned>(node.kind()) << ", " << first << ", " << count
            << "},\n";
    }
    for (const quelt::YamlPosition& position : decoded->positions) {
      positions << "    {" << position.offset << ", " << position.line << ", " << position.column
                << "},\n";
    }
    const auto node_count = static_cast<std::uint32_t>(document.nodes().size());
    layers << "    LayerTable{\"" << file.name << "\", " << node_total << ", " << node_count << ", "
           << document.root() << "},\n";
    node_total += node_count;
  }

  std::ostringstream out;
  out << "// Written by quelt_layer_tables; do not edit.\n"
      << "#include <array>\n#include <cstdint>\n\n"
      << "#include \"adapters/shipped_schema/layer_tables.h\"\n\n"
      << "namespace quelt {\nnamespace shipped_layer_table_entries {\nnamespace {\n\n"
      << "constexpr char kCharacters[] =\n    " << string_literal(characters) << ";\n\n"
      // Every pool holds one element more than its layers use, so that none is empty.
      << "constexpr std::uint32_t kLinks[] = {\n";
  for (const std::uint32_t link : links) out << link << ",";
  out << "0};\n\nconstexpr double kFloats[] = {";
  for (const double value : floats) {
    char literal[64];
    std::snprintf(literal, sizeof literal, "%a", value);
    out << literal << ", ";
  }
  out << "0.0};\n\nconstexpr LayerTableNode kNodes[] = {\n"
      << nodes.str() << "    {0, 0, 0}};\n\nconstexpr LayerTablePosition kPositions[] = {\n"
      << positions.str() << "    {0, 0, 0}};\n\nconstexpr std::array<LayerTable, " << files.size()
      << "> kLayers{{\n"
      << layers.str() << "}};\n\n}  // namespace\n}  // namespace shipped_layer_table_entries\n\n"
      << "LayerTablePools shipped_layer_tables() noexcept {\n"
      << "  namespace entries = shipped_layer_table_entries;\n"
      << "  return LayerTablePools{\n"
      << "      std::string_view{entries::kCharacters, sizeof entries::kCharacters - 1},\n"
      << "      std::span<const std::uint32_t>(entries::kLinks),\n"
      << "      std::span<const double>(entries::kFloats),\n"
      << "      std::span<const LayerTableNode>(entries::kNodes),\n"
      << "      std::span<const LayerTablePosition>(entries::kPositions),\n"
      << "      std::span<const LayerTable>(entries::kLayers)};\n}\n\n}  // namespace quelt\n";

  const std::string output = argv[1];
  bool unchanged = false;
  {
    bool ok = false;
    unchanged = std::filesystem::exists(output) && read_file(output, ok) == out.str() && ok;
  }
  if (unchanged) return 0;
  std::ofstream written(output, std::ios::binary | std::ios::trunc);
  written << out.str();
  written.close();
  if (!written) {
    std::fprintf(stderr, "%s: cannot be written\n", output.c_str());
    return 1;
  }
  return 0;
}
