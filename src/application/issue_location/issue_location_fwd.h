// The name of the index that places issues in the documents they came from,
// for the headers that hold it by pointer or reference; issue_location_index.h
// defines it.
#pragma once

namespace quelt {

struct IssueLocationIndex;

}  // namespace quelt
