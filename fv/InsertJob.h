// What the files of the insert share: the job that walks the image's volumes and sections to the
// target volume and rebuilds what encloses it (Inserter.cpp), and puts the files into that volume
// (InsertPlacement.cpp). Included by those files only.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Budget.h"
#include "Inserter.h"
#include "Layout.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"

namespace fv {

// File types whose image sections execute in place when they run before memory.
inline bool IsXipType(std::uint8_t type) {
  return type == kFileTypeSecurityCore || type == kFileTypePeiCore || type == kFileTypePeim ||
         type == kFileTypeCombinedPeimDriver;
}

inline bool IsImageSection(std::uint8_t type) {
  return type == kSectionPe32 || type == kSectionTe;
}

class Inserter {
public:
  Inserter(const InsertRequest &request, std::ostream &log)
      : request_(request), log_(log), walker_(spent_) {}

  bool done() const { return inserted_; }

  // The first GUID-defined section that had to be left closed, or "".
  const std::string &unopened() const { return skipped_; }

  // Edits the volume that fills Fv (its length stays). Flash is the address of the volume when
  // the image is mapped directly below 4 GiB. Returns true when it or a volume inside it changed.
  bool editVolume(Bytes &fv, std::optional<std::uint64_t> flash);

private:
  const InsertRequest &request_;
  std::ostream &log_;
  bool inserted_ = false;
  std::string skipped_;
  Budget spent_;
  NestedWalker walker_; // the volumes and GUID-defined sections followed, and how deep

  bool isTarget(const Bytes &, const VolumeInfo &v) const;

  // The sections in [Start, End) of Buffer, rebuilt when a volume inside them changed.
  std::optional<Bytes> editSections(const Bytes &buffer, std::uint64_t start, std::uint64_t end);

  // A GUID-defined section rebuilt around its changed content, or nothing when it is unchanged.
  std::optional<Bytes> editGuided(const Bytes &buffer, const SectionEntry &s,
                                  const OpenedSection &o);

  // Replaces the data of file Index of volume Fv. A file that changes size must be the last one,
  // followed by erased space that holds its new size.
  void replaceFileData(Bytes &fv, const VolumeInfo &v, std::size_t index, const Bytes &data);

  // The address of the volume when it runs, from the execute-in-place images already in it:
  // each was rebased by the platform's build to where it lies.
  std::optional<std::uint64_t> deriveBase(const Bytes &fv, const VolumeInfo &v);

  void checkNewName(const VolumeInfo &v, const Guid &name, std::vector<Guid> &placed) const;

  // Fills Size bytes at Offset (8-aligned, Size at least a file header) with pad files: one, or
  // several where one would not fit its 24-bit size field.
  static void writePads(Bytes &fv, const VolumeInfo &v, std::uint64_t offset, std::uint64_t size);

  // Writes a pad file of Size bytes (at most 24 bits) at Offset.
  static void writePad(Bytes &fv, const VolumeInfo &v, std::uint64_t offset, std::uint64_t size);

  // Places File at the first offset from *Free that gives its data the alignment it asks for,
  // with a pad file before it when needed. Returns the file's offset.
  std::uint64_t place(Bytes &fv, const VolumeInfo &v, const Bytes &file, const FileEntry &f,
                      std::uint64_t &free) const;

  // Rebases the image sections of the file at Offset to where they run.
  void rebase(Bytes &fv, const FileEntry &f, std::uint64_t offset, std::uint64_t base);

  // The apriori file with Request.apriori added after the names it already lists; the old one
  // becomes a pad file.
  void extendApriori(Bytes &fv, const VolumeInfo &v, std::uint64_t &free,
                     const std::vector<Guid> &present);

  void insertHere(Bytes &fv, const VolumeInfo &v, std::optional<std::uint64_t> flash);
};

} // namespace fv
