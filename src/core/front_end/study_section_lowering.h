// The front end's lowering of a project's study and submission sections
// ("study", "sdtm", "adam", "send"), as the project decoder calls it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/ast/located_path.h"

namespace quelt {

class Document;
struct PathRecorder;
// The study and submission sections as the front end decodes them.
struct ProjectSections;

class StudySectionLowering {
 public:
  virtual ~StudySectionLowering() = default;
  // Lowers the sections of the project document under `root`, pushing their
  // segments into the recorder's arena. Records no decode finding; answers
  // the decoded sections, or nothing.
  virtual std::shared_ptr<const ProjectSections> lower_study_section(
      const Document& document, std::uint64_t root, PathRecorder& recorder,
      const LocatedPath& root_location) const = 0;
};

}  // namespace quelt
