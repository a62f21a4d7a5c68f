/*
 * Settles with the calling R code which interface version and features are in use. The R object is
 * first copied into a tree of plain values, with limits on length and depth. The parser then
 * compares that tree with the engine's offer without touching R, and its acceptance or refusal is
 * turned into a named list. An acceptance also opens the interface gate, while a refusal leaves
 * the gate as it was.
 */
#include "r/handshake.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "r/argument_conversion.h"
#include "r/interrupt.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

using Kind = RequestValue::Kind;

// A default value marks what could not be read. Its kind must differ from those the parser asks
// for, so that it is refused there.
RequestValue unsupported() { return RequestValue{}; }

// A request names a handful of features: a vector or a list longer than
// this, or a text longer than a feature name can sensibly be, is malformed
// and is not read, so that a huge argument costs nothing and is never
// echoed back in the list of missing features.
constexpr R_xlen_t kRequestItemLimit = 1024;
constexpr R_xlen_t kRequestTextLimit = 256;

// Atomic vectors become a Sequence, a named list a Map and an unnamed list a List. An element that
// cannot be read stays in place as a default value, so lengths still count it and the parser can
// refuse it.
RequestValue read_request_value(SEXP object, int depth) {
  RequestValue value;
  // Checked before any element is read: a vector of 1024 items passes, one of 1025 is dropped
  // whole.
  if (Rf_isVector(object) && Rf_xlength(object) > kRequestItemLimit) return unsupported();
  switch (TYPEOF(object)) {
    case INTSXP: {
      value.kind = Kind::Sequence;
      for (R_xlen_t k = 0; k < Rf_xlength(object); ++k) {
        RequestValue element;
        // R stores a missing integer as the smallest int, which would otherwise pass for a real
        // number.
        if (INTEGER(object)[k] != NA_INTEGER) {
          element.kind = Kind::Integer;
          element.integer = INTEGER(object)[k];
        }
        value.items.push_back(std::move(element));
      }
      return value;
    }
    case REALSXP: {
      value.kind = Kind::Sequence;
      for (R_xlen_t k = 0; k < Rf_xlength(object); ++k) {
        const double x = REAL(object)[k];
        RequestValue element;
        // Accepts 1 or 1.0 but not 1.5, NaN, NA or an infinity. The bound is 2^63, and staying
        // strictly below it keeps the cast to a 64-bit integer defined.
        if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9223372036854775808.0) {
          element.kind = Kind::Integer;
          element.integer = static_cast<std::int64_t>(x);
        }
        value.items.push_back(std::move(element));
      }
      return value;
    }
    case STRSXP: {
      value.kind = Kind::Sequence;
      for (R_xlen_t k = 0; k < Rf_xlength(object); ++k) {
        RequestValue element;
        // NA is recognised by its pointer, since its characters spell "NA". The length, in bytes,
        // is tested before the text is converted.
        if (STRING_ELT(object, k) != NA_STRING &&
            Rf_xlength(STRING_ELT(object, k)) <= kRequestTextLimit) {
          if (auto text = read_r_text(object, k)) {
            element.kind = Kind::Text;
            element.text = std::move(*text);
          }
        }
        value.items.push_back(std::move(element));
      }
      return value;
    }
    case LGLSXP:
      value.kind = Kind::Sequence;
      // Only the count is kept, as no part of a request is a logical. An empty logical vector
      // therefore reads as an empty sequence, which is a valid empty feature list.
      value.items.resize(static_cast<std::size_t>(Rf_xlength(object)));
      return value;
    case VECSXP: {
      SEXP names = Rf_getAttrib(object, R_NamesSymbol);
      const bool named = !Rf_isNull(names);
      // Names are allowed only on the request itself and lists only down to depth 1, which also
      // bounds the recursion. In list(version = 1, required = list("plan_reuse")) the inner list
      // is at depth 1 and its text at depth 2.
      if (depth >= 2 || (named && depth >= 1)) return unsupported();
      if (named) {
        value.kind = Kind::Map;
        for (R_xlen_t k = 0; k < Rf_xlength(object); ++k) {
          auto key = read_r_text(names, k);
          // A missing or unreadable name becomes an empty key, so the entry is kept and still
          // counts when the parser checks the number of entries.
          std::string name = key && STRING_ELT(names, k) != NA_STRING ? std::move(*key) : "";
          value.entries.push_back(
              RequestEntry{std::move(name), read_request_value(VECTOR_ELT(object, k), depth + 1)});
        }
        return value;
      }
      value.kind = Kind::List;
      for (R_xlen_t k = 0; k < Rf_xlength(object); ++k) {
        value.items.push_back(read_request_value(VECTOR_ELT(object, k), depth + 1));
      }
      return value;
    }
    default:
      return unsupported();
  }
}

InterfaceRefusal refusal(RefusalReason reason, std::optional<std::uint32_t> requested) {
  // The 1 is the supported version. The list of missing features starts empty and is filled by the
  // parser where needed.
  return InterfaceRefusal{{}, requested, 1, reason};
}

// The one entry under `key`, or none when there is none or more than one.
const RequestValue* single_entry(const RequestValue& map, std::string_view key) {
  const RequestValue* found = nullptr;
  for (const RequestEntry& entry : map.entries) {
    if (entry.key != key) continue;
    // A repeated key is treated like an absent one, so the parser never has to choose between two
    // values.
    if (found != nullptr) return nullptr;
    found = &entry.value;
  }
  return found;
}

// R has no scalars: 1L arrives as a Sequence of one Integer. Both that and a bare element are
// accepted, while c(1L, 2L) gives null.
const RequestValue* single_item(const RequestValue& value, Kind kind) {
  if (value.kind == kind) return &value;
  if (value.kind == Kind::Sequence && value.items.size() == 1 && value.items[0].kind == kind) {
    return &value.items[0];
  }
  return nullptr;
}

// Both c("a", "b") and list("a", "b") work: the first holds bare texts, the second sequences of
// one text. A single bad name voids the whole list.
std::optional<std::vector<std::string>> read_feature_list(const RequestValue& value) {
  if (value.kind != Kind::List && value.kind != Kind::Sequence) return std::nullopt;
  std::vector<std::string> names;
  for (const RequestValue& item : value.items) {
    const RequestValue* text = single_item(item, Kind::Text);
    if (text == nullptr || !is_feature_name(text->text)) return std::nullopt;
    names.push_back(text->text);
  }
  return names;
}

// Texts are written as they are. Names from a request have passed is_feature_name before they get
// here, so they hold only lower-case letters, digits and underscores.
SEXP character_vector(const std::vector<std::string>& texts) {
  Preserved vector(alloc_vector(STRSXP, static_cast<R_xlen_t>(texts.size())));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SET_STRING_ELT(vector.get(), static_cast<R_xlen_t>(k), utf8_char(texts[k]));
  }
  return vector.release();
}

SEXP acceptance_list(const InterfaceAcceptance& acceptance) {
  Preserved accepted(scalar_logical(1));
  Preserved version(scalar_integer(1));
  Preserved enabled(character_vector(acceptance.enabled));
  Preserved supported(character_vector(acceptance.supported));
  Preserved core(utf8_string(acceptance.core_version));
  Preserved languages(character_vector(acceptance.language_versions));
  return named_list(
      {"accepted", "version", "enabled", "supported", "core_version", "language_versions"},
      {accepted.get(), version.get(), enabled.get(), supported.get(), core.get(),
       languages.get()});
}

SEXP version_value(std::optional<std::uint32_t> version) {
  if (!version) return R_NilValue;
  // R's integers end at INT_MAX, so a larger version such as 3000000000 is answered as a double,
  // which holds it exactly.
  if (*version > static_cast<std::uint32_t>(INT_MAX)) return scalar_real(*version);
  return scalar_integer(static_cast<int>(*version));
}

SEXP refusal_list(const InterfaceRefusal& refused) {
  Preserved accepted(scalar_logical(0));
  Preserved requested(version_value(refused.requested_version));
  Preserved supported(version_value(refused.supported_version));
  Preserved reason(utf8_string(refusal_reason_name(refused.reason)));
  Preserved missing(character_vector(refused.missing_features));
  return named_list(
      {"accepted", "requested_version", "supported_version", "reason", "missing_features"},
      {accepted.get(), requested.get(), supported.get(), reason.get(), missing.get()});
}

}  // namespace

std::string_view refusal_reason_name(RefusalReason reason) {
  // Indexed by the reason's number, so the names must stay in the order of the enumerators, and a
  // new reason needs its name at the same position.
  static constexpr std::string_view kNames[] = {"version_mismatch", "malformed_request",
                                                "missing_feature", "missing_interface"};
  return kNames[static_cast<std::size_t>(reason)];
}

bool is_feature_name(std::string_view text) {
  // Written as plain character ranges, so the locale has no influence. "plan_reuse" passes;
  // "Plan", "2x" and the empty text do not.
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

InterfaceOffer build_interface_offer(const EngineInfo& information) {
  InterfaceOffer offer;
  offer.supported = {"structured_records", "arrow_c_stream", "plan_reuse"};
  // This list sets the order of the format features, whatever order the engine reports them in.
  // "yaml" is offered as "format_yaml", and a format the engine lacks is skipped.
  for (std::string_view format : {"yaml", "parquet", "readstat", "odm"}) {
    if (std::find(information.features.begin(), information.features.end(), format) !=
        information.features.end()) {
      offer.supported.push_back("format_" + std::string(format));
    }
  }
  offer.core_version = std::string(information.version);
  offer.language_versions = information.language_versions;
  return offer;
}

// The version is judged before the rest of the request, so one of version 2 with other entries is
// refused as a mismatch and not as malformed. Refusals before that point carry no requested
// version.
InterfaceAnswer parse_interface_request(const RequestValue& request, const InterfaceOffer& offer) {
  using enum RefusalReason;
  if (request.kind != Kind::Map) return refusal(MalformedRequest, std::nullopt);
  const RequestValue* version_entry = single_entry(request, "version");
  if (version_entry == nullptr) return refusal(MalformedRequest, std::nullopt);
  const RequestValue* version = single_item(*version_entry, Kind::Integer);
  // The upper bound is the largest 32-bit unsigned number, so the cast below loses nothing.
  if (version == nullptr || version->integer < 1 || version->integer > 4294967295LL) {
    return refusal(MalformedRequest, std::nullopt);
  }
  if (version->integer != 1) {
    return refusal(VersionMismatch, static_cast<std::uint32_t>(version->integer));
  }
  // Together with the three lookups by key, this count rules out any further entry, including an
  // unnamed one.
  if (request.entries.size() != 3) return refusal(MalformedRequest, 1);
  std::vector<std::string> lists[2];
  const char* keys[2] = {"required", "optional"};
  for (int k = 0; k < 2; ++k) {
    const RequestValue* entry = single_entry(request, keys[k]);
    if (entry == nullptr) return refusal(MalformedRequest, 1);
    auto names = read_feature_list(*entry);
    if (!names) return refusal(MalformedRequest, 1);
    lists[k] = std::move(*names);
  }
  // One set spans both lists, so a name given twice is malformed whether it repeats within a list
  // or is both required and optional.
  std::set<std::string_view> seen;
  for (const auto& list : lists) {
    for (const std::string& name : list) {
      if (!seen.insert(name).second) return refusal(MalformedRequest, 1);
    }
  }
  auto offered = [&](const std::string& name) {
    return std::find(offer.supported.begin(), offer.supported.end(), name) !=
           offer.supported.end();
  };
  // Every missing required feature is gathered before refusing, so the caller learns of all of
  // them at once.
  InterfaceRefusal missing = refusal(MissingFeature, 1);
  for (const std::string& name : lists[0]) {
    if (!offered(name)) missing.missing_features.push_back(name);
  }
  if (!missing.missing_features.empty()) return missing;
  InterfaceAcceptance acceptance;
  // Required features come first, then the offered optional ones in the order requested. An
  // optional feature that is not offered is left out without a refusal.
  acceptance.enabled = lists[0];
  for (const std::string& name : lists[1]) {
    if (offered(name)) acceptance.enabled.push_back(name);
  }
  acceptance.supported = offer.supported;
  acceptance.core_version = offer.core_version;
  acceptance.language_versions = offer.language_versions;
  return acceptance;
}

RoutineOutcome answer_interface_request(RoutineArguments& arguments) {
  const InterfaceOffer offer = build_interface_offer(engine_info(HostKind::R, std::nullopt));
  const RequestValue request = read_request_value(arguments.object("request"), 0);
  const InterfaceAnswer answer = parse_interface_request(request, offer);
  if (const auto* accepted = std::get_if<InterfaceAcceptance>(&answer)) {
    // The gate opens only here, after the whole request has been accepted and before the answer is
    // built.
    open_interface_gate();
    return value_outcome(acceptance_list(*accepted));
  }
  return value_outcome(refusal_list(std::get<InterfaceRefusal>(answer)));
}

}  // namespace quelt::r
