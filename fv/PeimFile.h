// A firmware file of type PEIM built from an image: its dependency expression, the image section
// placed so that the image executes in place, a user-interface and a version section.
#pragma once

#include <string>
#include <vector>

#include "Guid.h"

namespace fv {

struct PeimFileParts {
  Guid name;
  Bytes image;
  bool te;                         // a TE section, else a PE32 section
  std::vector<Guid> dependsOnPpis; // empty: the expression TRUE; else these PPIs, all of them
  std::string userInterface;
  std::string version;
  std::uint16_t buildNumber;
};

// Builds the file, sealed as a valid file of a volume whose erased bits are 1. Throws FvError
// when the image cannot execute in place.
Bytes BuildPeimFile(const PeimFileParts &parts);

// The dependency expression: TRUE END, or PUSH each GUID, AND between them, END.
Bytes DependencyExpression(const std::vector<Guid> &ppis);

} // namespace fv
