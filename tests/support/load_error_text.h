// The text of a specification load failure, for test messages.
#pragma once

#include <string>

#include "adapters/document_reading/specification_loading.h"

namespace quelt::testing {

std::string describe_load_error(const SpecificationLoadError& error);

}  // namespace quelt::testing
