// The records a file entry is asked with and made of, apart from the entry
// itself: the request, the producers and data links of its inputs, and what
// its documents name. The entry's capture and checks read them without the
// entry's own header.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/project_function/host_language.h"

namespace quelt {

struct LoadedSpecification;

struct FileEntryRequest {
  // As the caller gave it; failures carry it unchanged.
  std::string specification_path;
  std::optional<std::string> project_path;
  // Set by a check of a fragment composed on the specification it names.
  std::optional<std::string> parent_path;
  // Selects the one environment the project preparation verifies; none
  // selects no environment.
  std::optional<HostLanguage> host_language;
};

// An input whose `schema` names a producing specification. The producer is
// absent when the schema names the entry itself; inputs naming one file
// share one loaded producer.
struct InputProducer {
  std::string input_name;
  std::string resolved_path;
  std::shared_ptr<const LoadedSpecification> producer;
};

struct InputDataLink {
  std::string input_name;
  std::string producer_path;
  std::string data_path;
};

// The documents the entry's chains name, by located name: the documents
// naming each and the text each writes, in first-seen order (the shape of
// a specification source's resource index).
using NamedResources =
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>>;

}  // namespace quelt
