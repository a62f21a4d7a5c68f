// The small enumerations of the decoded specification and the names of its
// records, for headers that name a kind or pass a declaration by reference
// without reading it (specification.h holds the records).
#pragma once

#include <cstdint>

namespace quelt {

struct ColumnDeclaration;
struct InputDeclaration;
struct IntermediateDeclaration;
struct RowTemplateDeclaration;
struct Specification;
struct ValueLevelEntry;

enum class SubmissionModel : std::uint8_t { Sdtm = 0, Send = 1, Adam = 2, None = 3 };

// What a declared file path is relative to: the document that writes it, or
// the entry specification.
enum class PathBase : std::uint8_t { Declaring = 0, Entry = 1 };

// How an input reads an empty text cell.
enum class EmptyStringRule : std::uint8_t { Missing = 0, Present = 1 };

enum class VerificationSeverity : std::uint8_t { Error = 0, Warning = 1 };

// None: equality with the one value or membership among several.
enum class WhereComparator : std::uint8_t { None = 0, Ne = 1, NotIn = 2 };

}  // namespace quelt
