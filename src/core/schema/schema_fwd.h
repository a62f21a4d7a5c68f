// Forward declarations of the schema bundle's records and of the documents
// they describe, for headers that pass them by reference or pointer without
// reading them.
#pragma once

namespace quelt {

class Document;
class SchemaBundle;
class TypeExpression;
class ValidationMemo;
struct ClassField;
struct NamedType;
struct SchemaClass;
struct SchemaRegistry;

}  // namespace quelt
