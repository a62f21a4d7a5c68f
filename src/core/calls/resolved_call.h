// What the argument check of a built-in call node makes of it: a typed
// record of the call (one form per operation family) with the names it
// reads, the call's failure, or "not applicable" (the node is no call of the
// family, or a required operand is not a name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/calls/mapping_call.h"
#include "core/ast/operand_read.h"
#include "core/calls/temporal_options.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic.h"
#include "core/calls/literal_argument.h"
#include "core/calls/str_case_call.h"
#include "core/calls/str_decimal_call.h"
#include "core/calls/cut_call.h"
#include "core/text/text_extract.h"
#include "core/text/text_pad.h"
#include "core/text/text_position.h"
#include "core/text/text_replace.h"
#include "core/text/text_template.h"

namespace quelt {

// str_pad: the operation, or the pending StrPadWidth diagnostic of a width
// that is an integer but not positive.
struct PadCall {
  std::optional<PadOperation> operation;
  std::optional<Diagnostic> pending;
};

// str_substr: the operation, or the diagnostic of a refused declaration in
// its place.
struct SubstringCall {
  std::variant<SubstringOperation, Diagnostic> operation;
};

struct RoundingCall {
  std::string source;
  std::string call_path;
  std::int64_t digits = 0;
  friend bool operator==(const RoundingCall&, const RoundingCall&) = default;
};

struct TemplateCall {
  TextTemplate text_template;
};

// diff, study_day, to_epoch_day, dtc, time_of_day, shift, duration_value and
// duration_text. The operands are the call's arguments in argument order,
// each a name or a decoded literal (or neither, for other forms).
struct TemporalVerbOperand {
  std::uint8_t role = 0;  // the argument's field number
  std::optional<std::string> name;
  std::optional<OwnedCell> literal;
  friend bool operator==(const TemporalVerbOperand&, const TemporalVerbOperand&) = default;
};
struct TemporalVerbCall {
  TemporalVerb verb;
  std::string call_path;
  std::vector<TemporalVerbOperand> operands;
  std::optional<OwnedCell> invalid;
};

// greatest and least.
struct GreatestLeastCall {
  bool greatest = true;
  std::string call_path;
  std::vector<std::string> names;
};

// The special members are defined out of line, so that a translation unit that
// copies forms does not instantiate them over every alternative.
struct ResolvedCallForm
    : std::variant<TemporalCall, PadCall, StrCaseCall, RoundingCall, StrDecimalCall,
                   ExtractOperation, ReplaceOperation, MappingCall, CutCall, SubstringCall,
                   TextLengthOperation, TemplateCall, TemporalVerbCall, GreatestLeastCall> {
  using variant::variant;
  using variant::operator=;
  ResolvedCallForm();
  ResolvedCallForm(const ResolvedCallForm&);
  ResolvedCallForm(ResolvedCallForm&&) noexcept;
  ResolvedCallForm& operator=(const ResolvedCallForm&);
  ResolvedCallForm& operator=(ResolvedCallForm&&) noexcept;
  ~ResolvedCallForm();
};

struct ResolvedCall {
  ResolvedCallForm form;
  std::vector<OperandRead> reads;
};

// ---- failures ----

// A literal failure, a limit overrun, an unsupported construct (such as a
// dictionary kept in a resource), or the diagnostics that fail the call.
using CallFailure = CallCheckFailure;

// The outcome of an argument check.
using CallResolution = std::variant<CallNotApplicable, ResolvedCall, CallFailure>;
// The outcome of an operand check: its diagnostics (possibly none), the
// argument check's failure, or not applicable.
using OperandCheck = std::variant<CallNotApplicable, std::vector<Diagnostic>, CallFailure>;

}  // namespace quelt
