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
inline bool IsXipType(std::uint8_t Type) {
  return Type == kFileTypeSecurityCore || Type == kFileTypePeiCore || Type == kFileTypePeim ||
         Type == kFileTypeCombinedPeimDriver;
}

inline bool IsImageSection(std::uint8_t Type) {
  return Type == kSectionPe32 || Type == kSectionTe;
}

class Inserter {
public:
  Inserter(const InsertRequest &Request, std::ostream &Log)
      : Request(Request), Log(Log), Walker(Spent) {}

  bool Done() const { return Inserted; }

  // The first GUID-defined section that had to be left closed, or "".
  const std::string &Unopened() const { return Skipped; }

  // Edits the volume that fills Fv (its length stays). Flash is the address of the volume when
  // the image is mapped directly below 4 GiB. Returns true when it or a volume inside it changed.
  bool EditVolume(Bytes &Fv, std::optional<std::uint64_t> Flash);

private:
  const InsertRequest &Request;
  std::ostream &Log;
  bool Inserted = false;
  std::string Skipped;
  Budget Spent;
  NestedWalker Walker; // the volumes and GUID-defined sections followed, and how deep

  bool IsTarget(const Bytes &, const VolumeInfo &V) const;

  // The sections in [Start, End) of Buffer, rebuilt when a volume inside them changed.
  std::optional<Bytes> EditSections(const Bytes &Buffer, std::uint64_t Start, std::uint64_t End);

  // A GUID-defined section rebuilt around its changed content, or nothing when it is unchanged.
  std::optional<Bytes> EditGuided(const Bytes &Buffer, const SectionEntry &S,
                                  const OpenedSection &O);

  // Replaces the data of file Index of volume Fv. A file that changes size must be the last one,
  // followed by erased space that holds its new size.
  void ReplaceFileData(Bytes &Fv, const VolumeInfo &V, std::size_t Index, const Bytes &Data);

  // The address of the volume when it runs, from the execute-in-place images already in it:
  // each was rebased by the platform's build to where it lies.
  std::optional<std::uint64_t> DeriveBase(const Bytes &Fv, const VolumeInfo &V);

  void CheckNewName(const VolumeInfo &V, const Guid &Name, std::vector<Guid> &Placed) const;

  // Fills Size bytes at Offset (8-aligned, Size at least a file header) with pad files: one, or
  // several where one would not fit its 24-bit size field.
  static void WritePads(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size);

  // Writes a pad file of Size bytes (at most 24 bits) at Offset.
  static void WritePad(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size);

  // Places File at the first offset from *Free that gives its data the alignment it asks for,
  // with a pad file before it when needed. Returns the file's offset.
  std::uint64_t Place(Bytes &Fv, const VolumeInfo &V, const Bytes &File, const FileEntry &F,
                      std::uint64_t &Free) const;

  // Rebases the image sections of the file at Offset to where they run.
  void Rebase(Bytes &Fv, const FileEntry &F, std::uint64_t Offset, std::uint64_t Base);

  // The apriori file with Request.apriori added after the names it already lists; the old one
  // becomes a pad file.
  void ExtendApriori(Bytes &Fv, const VolumeInfo &V, std::uint64_t &Free,
                     const std::vector<Guid> &Present);

  void InsertHere(Bytes &Fv, const VolumeInfo &V, std::optional<std::uint64_t> Flash);
};

} // namespace fv
