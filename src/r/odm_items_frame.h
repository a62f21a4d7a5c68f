// The clinical-item table of an ODM read as a base R data frame, the
// context columns converted from their runs.
#pragma once

#include <expected>
#include <string>

#include "r/r_api.h"

namespace quelt {
struct ClinicalItems;
}  // namespace quelt

namespace quelt::r {

// The data frame read_odm answers (not protected: the caller keeps it), or
// why not; each column's storage goes once R holds its vector.
std::expected<SEXP, std::string> clinical_items_to_data_frame(ClinicalItems items);

}  // namespace quelt::r
