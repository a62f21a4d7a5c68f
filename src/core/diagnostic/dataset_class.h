// The dataset classes of the SDTM model, which decide whether a Req core
// designation makes a column mandatory.
#pragma once

#include <string_view>

namespace quelt {

// True exactly for the upper-case SDTM dataset classes: "EVENTS",
// "FINDINGS", "FINDINGS ABOUT", "INTERVENTIONS", "RELATIONSHIP",
// "SPECIAL PURPOSE", "STUDY REFERENCE", "TRIAL DESIGN".
bool is_sdtm_dataset_class(std::string_view text);

}  // namespace quelt
