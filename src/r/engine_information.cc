// The routines that say what the engine is: its release, its information as
// the R host sees it, and the catalogue of its conditions.
#include "r/argument_conversion.h"
#include "r/data_frame.h"
#include "r/facade_calls.h"
#include "facade/texts/conditions.h"
#include "facade/texts/display_text.h"
#include "facade/host/engine_info.h"
#include "r/routine_bodies.h"

namespace quelt::r {

// Allocating in R may run the garbage collector, so each vector sits in its own Preserved before
// the next one is made. The holders outlive the named_list call, which is handed bare pointers.
SEXP engine_information_list(const EngineInfo& information) {
  Preserved version(utf8_string(information.version));
  Preserved languages(text_vector(information.language_versions));
  Preserved features(text_vector(information.features));
  Preserved host(utf8_string(host_kind_name(information.host)));
  // Without a host version the entry is NULL, so the list has the same six names either way.
  Preserved host_version(information.host_version
                             ? utf8_string(ascii_text(*information.host_version))
                             : R_NilValue);
  Preserved platform(utf8_string(information.platform));
  return named_list(
      {"version", "language_versions", "features", "host", "host_version", "platform"},
      {version.get(), languages.get(), features.get(), host.get(), host_version.get(),
       platform.get()});
}

SEXP core_version_text() { return utf8_string(kEngineVersion); }

// The version is read first, and one that cannot be read is answered with its message before any
// list is built.
RoutineOutcome engine_information_routine(RoutineArguments& arguments) {
  auto version = read_raw_utf8_text(arguments.object("version"));
  if (!version) return message_outcome(std::move(version).error());
  return value_outcome(engine_information_list(engine_info(HostKind::R, *version)));
}

RoutineOutcome condition_catalogue_routine(RoutineArguments&) {
  // The catalogue table is a temporary that lives until this statement ends, long enough for the
  // conversion that borrows it.
  auto frame = table_to_data_frame(condition_catalogue_table(condition_catalogue_rows()));
  if (!frame) return message_outcome(std::move(frame).error());
  return value_outcome(*frame);
}

}  // namespace quelt::r
