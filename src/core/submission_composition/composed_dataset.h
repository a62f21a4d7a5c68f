// The composed dataset of a submission as the transport writers name it in
// their findings.
#pragma once

#include <string>

namespace quelt {

struct ComposedDataset {
  std::string name;
  // The artifact path text the dataset is written to.
  std::string artifact;
};

}  // namespace quelt
