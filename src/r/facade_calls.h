// What the routines that call the facade share: the call's host context
// built from R's arguments, the facade's token over an R interrupt token,
// a facade failure as the routine's answer, and printed lines and tables
// as R values.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "facade/texts/display_text.h"
#include "facade/texts/failures.h"
#include "facade/host/host_context.h"
#include "r/argument_conversion.h"
#include "r/interrupt.h"
#include "r/native_handle.h"
#include "r/routine_frame.h"

namespace quelt {
struct Summary;
class PlansHolder;
}

namespace quelt::r {

// The host context of one routine call: R as the host language, its
// version, the port over the capabilities when given and the progress
// function as the progress sink when given.
std::shared_ptr<const CallHostContext> r_host_context(std::string version,
                                                      std::shared_ptr<HostCapabilities> capabilities,
                                                      std::shared_ptr<ProgressFunction> progress);

// The arguments that carry a routine's host, read by name in this order:
// `version`, then `capabilities` and `progress` where the routine declares
// them; the first refusal is the routine's answer.
struct HostArguments {
  std::string version;
  std::shared_ptr<HostCapabilities> capabilities;
  std::shared_ptr<ProgressFunction> progress;

  // The call's host context built from them.
  std::shared_ptr<const CallHostContext> context() &&;
};
std::expected<HostArguments, std::string> read_host_arguments(const RoutineArguments& arguments);

// The `plans` argument (where `with_plans`), then the host arguments, read
// into a request's plans and host; otherwise the first unreadable argument's
// message.
std::expected<void, std::string> read_plans_and_host(const RoutineArguments& arguments,
                                                     bool with_plans,
                                                     std::shared_ptr<PlansHolder>& plans,
                                                     std::shared_ptr<const CallHostContext>& host);

// The facade's token asking `token`.
CancelToken facade_token(InterruptToken token);

// A failure of kind Cancelled as "the call was cancelled"; any other as its
// message, issues and paths.
RoutineOutcome failure_outcome(const Failure& failure);
RoutineOutcome cancelled_outcome();

// The head line, the body lines, then the last line when there is one.
SEXP printed_lines(const Summary& summary);

// The table as a data frame, or its conversion failure as the answer.
RoutineOutcome table_outcome(const PublicTable& table);
// The same for a table no one else holds, given back column by column as
// the data frame is built.
RoutineOutcome owned_table_outcome(PublicTable table);

// The word as a character vector of one element.
RoutineOutcome word_outcome(std::string_view word);

// The texts, each made printable ASCII, as a character vector.
template <typename Texts>
SEXP text_vector(const Texts& texts) {
  Preserved vector(alloc_vector(STRSXP, static_cast<R_xlen_t>(texts.size())));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SET_STRING_ELT(vector.get(), static_cast<R_xlen_t>(k), utf8_char(ascii_text(texts[k])));
  }
  return vector.release();
}

// The table as a data frame, or NULL without one.
RoutineOutcome optional_table(const std::shared_ptr<const PublicTable>& table);

// The answer of a save: the published paths, or its failure; a cancelled
// call answers "the call was cancelled", listing what was published anyway.
RoutineOutcome save_outcome(bool cancelled,
                            const std::expected<std::vector<std::string>, Failure>& saved);

// The save of the object a locked handle holds: `with_object` runs its work
// on the object under the handle's lock, and `save(object, token)` saves it
// under the call's token.
template <typename WithObject, typename Save>
RoutineOutcome save_held_object(WithObject&& with_object, Save&& save) {
  const CancelToken token = facade_token(call_token());
  std::optional<std::expected<std::vector<std::string>, Failure>> saved;
  RoutineOutcome reached = with_object([&](auto& object) {
    saved = save(object, token);
    return value_outcome(R_NilValue);
  });
  const bool cancelled = poll_cancellation(token);
  if (!saved) return cancelled ? cancelled_outcome() : std::move(reached);
  return save_outcome(cancelled, *saved);
}

// The live plans holder behind a plans handle, or why not.
std::expected<std::shared_ptr<PlansHolder>, std::string> lookup_plans(SEXP object);
// No holder for NULL, else the holder its handle names.
std::expected<std::shared_ptr<PlansHolder>, std::string> lookup_optional_plans(SEXP object);

// The outcome of a facade call made under `token`: an interrupt during the
// call or at one last poll drops whatever the facade answered.
template <typename Value, typename MakeValue>
RoutineOutcome settle_call(const CancelToken& token, std::expected<Value, Failure>& result,
                           MakeValue&& make_value) {
  if (poll_cancellation(token)) return cancelled_outcome();
  if (!result) return failure_outcome(result.error());
  return make_value(*result);
}

// As settle_call, answering a new handle whose entry is the alternative
// `Entry` over the value: a shared object is held as it is, any other value
// is moved into one.
template <typename Entry, typename Value>
RoutineOutcome settle_as_handle(const CancelToken& token, std::expected<Value, Failure>& result) {
  return settle_call(token, result, [](Value& value) {
    auto payload = [&] {
      if constexpr (requires { typename Value::element_type; }) {
        return std::move(value);
      } else {
        return std::make_shared<Value>(std::move(value));
      }
    }();
    return value_outcome(new_native_handle(
        std::make_shared<HandleEntry>(std::in_place_type<Entry>, std::move(payload))));
  });
}

// Runs `work` on the `Object` a live handle of `kind` holds in its `Entry`
// (at `payload`), under the entry's lock; otherwise the lookup's or the
// lock's failure text, or `unknown` for an entry of another kind.
template <typename Object, typename Entry, typename Work>
RoutineOutcome with_locked_handle(SEXP handle, HandleKind kind, HandlePayload Entry::*payload,
                                  std::string_view unknown, Work&& work) {
  auto entry = lookup_native_handle(handle, kind);
  if (!entry) return message_outcome(std::move(entry).error());
  auto* held = std::get_if<Entry>(entry->get());
  if (held == nullptr) return message_outcome(std::string(unknown));
  auto guard = lock_handle(held->lock, kind);
  if (!guard) return message_outcome(std::move(guard).error());
  return work(*std::static_pointer_cast<Object>(held->*payload));
}

}  // namespace quelt::r
