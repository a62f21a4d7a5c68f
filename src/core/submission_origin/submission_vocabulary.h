// The closed vocabularies of submission metadata that the check-time rules
// read: origin types and sources, and the Define-XML data types. Texts are
// matched whole, byte for byte and case-sensitively.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class OriginType : std::uint8_t {
  Assigned = 0,
  Collected = 1,
  Derived = 2,
  NotAvailable = 3,
  Other = 4,
  Predecessor = 5,
  Protocol = 6,
};
inline constexpr std::array<std::string_view, 7> kOriginTypeTexts = {
    "Assigned", "Collected", "Derived", "Not Available", "Other", "Predecessor", "Protocol"};

enum class OriginSource : std::uint8_t { Investigator = 0, Sponsor = 1, Subject = 2, Vendor = 3 };
inline constexpr std::array<std::string_view, 4> kOriginSourceTexts = {"Investigator", "Sponsor",
                                                                       "Subject", "Vendor"};

// The Define-XML data types in their schema order; a type's position is
// what the admission rule of a column type compares.
inline constexpr std::array<std::string_view, 15> kDefineDataTypeTexts = {
    "text",           "integer",          "float",
    "date",           "datetime",         "time",
    "partialDate",    "partialTime",      "partialDatetime",
    "incompleteDate", "incompleteTime",   "incompleteDatetime",
    "durationDatetime", "intervalDatetime", "URI"};

std::optional<OriginType> origin_type_from_text(std::string_view text);
std::string_view origin_type_text(OriginType type);
std::optional<OriginSource> origin_source_from_text(std::string_view text);
// The position of the data type among the fifteen, or none.
std::optional<std::size_t> define_data_type_position(std::string_view text);

}  // namespace quelt
