// Listing volumes, files and sections.
#include "Lister.h"

#include "FileKind.h"
#include "ImageScan.h"
#include "Layout.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"
#include "support/Hex.h"

namespace fv {

namespace {

std::string Indent(unsigned depth) {
  return std::string(2 * depth, ' ');
}

// "0x" and the two upper-case hexadecimal digits of Value.
std::string ByteText(std::uint8_t value) {
  std::string text = "0x";
  support::AppendHexByte(text, value);
  return text;
}

// The user-interface name among Sections, or "".
std::string UserInterfaceName(const Bytes &b, const std::vector<SectionEntry> &sections) {
  // The first match wins, and only the sections passed in are searched: a name held inside a
  // GUID-defined section is not found.
  for (const SectionEntry &s : sections) {
    if (s.type == kSectionUserInterface) {
      return ReadUcs2(b, s.offset + s.headerSize, s.size - s.headerSize);
    }
  }
  return "";
}

// What an apriori list needs to know of a file in the same volume; userInterface is empty when the
// file has no such name.
struct NamedFile {
  Guid name;
  std::string userInterface;
};

// Prints a tree by recursion: a volume lists its files, a file its sections, and a section that
// holds a volume or further sections leads back to listVolume or listSections one level deeper.
// One Lister serves one run, because the budget and the in-place flag are shared by every level.
class Lister {
public:
  explicit Lister(std::ostream &out) : out_(out), walker_(run_) {}

  // The offset is only printed: it is the volume's place in whatever encloses it. File and section
  // offsets below it count from the start of fv, which holds the volume alone.
  void listVolume(const Bytes &fv, std::uint64_t offset, unsigned depth) {
    VolumeInfo v = ReadVolume(fv, run_);
    out_ << Indent(depth) << "volume " << Hex(offset) << " size " << Hex(v.length) << " "
         << (v.ffs3  ? "FFS3"
             : v.ffs ? "FFS2"
                     : "(other file system)");
    if (v.name) {
      out_ << " name " << FormatGuid(*v.name);
    }
    if (v.ffs) {
      out_ << " free " << Hex(v.length - v.freeStart);
    }
    out_ << "\n";
    // The sections of every file are read before any file is printed, because an apriori file may
    // name files that come after it in the volume. Both vectors follow the order of v.files; a
    // file without sections keeps an empty entry and an empty name.
    std::vector<std::vector<SectionEntry>> sections(v.files.size());
    std::vector<NamedFile> names;
    for (std::size_t i = 0; i < v.files.size(); ++i) {
      const FileEntry &f = v.files[i];
      if (hasSections(f)) {
        sections[i] = ReadSections(fv, f.offset + f.headerSize, f.offset + f.size, run_);
      }
      names.push_back({f.name, UserInterfaceName(fv, sections[i])});
    }
    for (std::size_t i = 0; i < v.files.size(); ++i) {
      listFile(fv, v.files[i], sections[i], names, depth + 1);
    }
  }

  // A standalone firmware file.
  void listStandaloneFile(const Bytes &file) {
    run_.takeEntry();
    FileEntry f = ReadFileHeader(file, 0, file.size(), true);
    std::vector<SectionEntry> sections;
    if (hasSections(f)) {
      sections = ReadSections(file, f.headerSize, f.size, run_);
    }
    // The file is its own only neighbour here, so an apriori file listed alone reports other
    // files' names as not in the volume.
    listFile(file, f, sections, {{f.name, UserInterfaceName(file, sections)}}, 0);
  }

private:
  std::ostream &out_;
  // Shared by all the reading done in a run, nested volumes included. It must stay declared above
  // walker_, which is constructed from it, since members are initialised in declaration order.
  Budget run_;
  NestedWalker walker_; // the volumes and GUID-defined sections followed, and how deep

  // Raw and pad files need not hold a section stream, so their contents are not parsed as one.
  static bool hasSections(const FileEntry &f) {
    return f.type != kFileTypeRaw && f.type != kFileTypePad;
  }

  void listFile(const Bytes &b, const FileEntry &f, const std::vector<SectionEntry> &sections,
                const std::vector<NamedFile> &names, unsigned depth) {
    out_ << Indent(depth) << "file " << Hex(f.offset) << " " << FormatGuid(f.name) << " "
         << FileTypeName(f.type) << " (" << ByteText(f.type) << ") size " << Hex(f.size);
    std::string name = UserInterfaceName(b, sections);
    if (!name.empty()) {
      out_ << " \"" << name << "\"";
    }
    out_ << "\n";
    const bool apriori = f.name == kPeiAprioriFile || f.name == kDxeAprioriFile;
    // Listing the sections can reach a nested volume and come back here for its files, which
    // overwrite the flag. The outer value is put back so that later sections of the enclosing file
    // are still judged by that file's own type.
    const bool outer = inPlaceFile_;
    inPlaceFile_ = f.type == kFileTypeSecurityCore || f.type == kFileTypePeiCore ||
                   f.type == kFileTypePeim || f.type == kFileTypeCombinedPeimDriver;
    listSections(b, sections, depth + 1, apriori ? &names : nullptr);
    inPlaceFile_ = outer;
  }

  // The names that a raw section of an apriori file lists, one a line, with the user-interface
  // name of the file of the volume that each names.
  void listApriori(const Bytes &b, const SectionEntry &s, const std::vector<NamedFile> &names,
                   unsigned depth) {
    std::uint64_t data = s.offset + s.headerSize;
    // Only whole 16-byte names are counted; the remainder is reported after the loop. Forty bytes
    // of data give two names and a note of 8 bytes left over.
    std::uint64_t count = (s.size - s.headerSize) / 16;
    for (std::uint64_t i = 0; i < count; ++i) {
      run_.takeEntry();
      Guid g = ReadGuid(b, data + 16 * i, "an apriori list");
      out_ << Indent(depth) << "apriori " << i + 1 << " " << FormatGuid(g);
      bool found = false;
      for (const NamedFile &n : names) {
        if (n.name == g) {
          found = true;
          if (!n.userInterface.empty()) {
            out_ << " \"" << n.userInterface << "\"";
          }
          // The first file with the name is taken, so a duplicate later in the volume does not add
          // a second user-interface name.
          break;
        }
      }
      out_ << (found ? "\n" : " (no such file in this volume)\n");
    }
    if ((s.size - s.headerSize) % 16 != 0) {
      out_ << Indent(depth) << "apriori: " << (s.size - s.headerSize) % 16
           << " bytes after the last name\n";
    }
  }

  void listSections(const Bytes &b, const std::vector<SectionEntry> &sections, unsigned depth,
                    const std::vector<NamedFile> *apriori) {
    for (const SectionEntry &s : sections) {
      std::uint64_t dataAt = s.offset + s.headerSize;
      std::uint64_t dataSize = s.size - s.headerSize;
      // This leaves the output line open. Each branch below has to finish it, either directly or
      // in listImageSection or listGuided, and has to do so before it lists anything nested.
      out_ << Indent(depth) << "section " << Hex(s.offset) << " " << SectionTypeName(s.type) << " ("
           << ByteText(s.type) << ") size " << Hex(s.size);
      if (s.type == kSectionUserInterface) {
        out_ << " \"" << ReadUcs2(b, dataAt, dataSize) << "\"\n";
      } else if (s.type == kSectionVersion) {
        out_ << " build " << Read16(b, dataAt, "a version section") << " \""
             << ReadUcs2(b, dataAt + 2, dataSize - 2) << "\"\n";
      } else if (s.type == kSectionPe32 || s.type == kSectionTe) {
        listImageSection(b, s);
      } else if (s.type == kSectionVolumeImage) {
        out_ << "\n";
        walker_.enter(b, s, [&](const OpenedSection &o) { listVolume(o.data, dataAt, depth + 1); });
      } else if (s.type == kSectionGuidDefined) {
        listGuided(b, s, depth);
      } else if (s.type == kSectionRaw && apriori != nullptr) {
        out_ << "\n";
        listApriori(b, s, *apriori, depth + 1);
      } else {
        out_ << "\n";
      }
    }
  }

  // In a file whose images execute in place: the address at which the image's first byte lies
  // when it runs, what `insert` reports. In other files, which are loaded elsewhere to run: the
  // image base that the image records.
  void listImageSection(const Bytes &b, const SectionEntry &s) {
    Bytes image = Slice(b, s.offset + s.headerSize, s.size - s.headerSize, "an image section");
    try {
      // Called before anything is printed, so when it throws, the handler can still complete the
      // line that listSections left open.
      XipImageInfo info = ReadXipImage(image, s.type == kSectionTe);
      if (inPlaceFile_) {
        out_ << " runs at " << Hex(info.imageBase - info.startToBase);
        if (info.te) {
          out_ << " (TE image base " << Hex(info.imageBase) << ")";
        }
      } else {
        out_ << " image base " << Hex(info.imageBase);
      }
      out_ << "\n";
    } catch (const FvError &) { // a valid image may still be unfit to execute in place
      out_ << " (not laid out to execute in place)\n";
    }
  }

  void listGuided(const Bytes &b, const SectionEntry &s, unsigned depth) {
    walker_.enter(b, s, [&](const OpenedSection &o) {
      const GuidedSection &g = o.guided;
      out_ << " " << FormatGuid(g.definition);
      switch (g.kind) {
      case GuidedKind::Lzma:
        out_ << " LZMA, unpacked " << Hex(o.data.size()) << " (offsets below are in it)\n";
        break;
      case GuidedKind::Unknown:
        out_ << " (processing of an unknown kind required: not unpacked)\n";
        // Without the processing the contents cannot be read as sections, so the listing goes on
        // with the next section.
        return;
      case GuidedKind::Crc32:
      case GuidedKind::Plain:
      case GuidedKind::Sealed:
        out_ << (g.kind == GuidedKind::Crc32    ? " CRC32"
                 : g.kind == GuidedKind::Sealed ? " (integrity data of an unknown kind)"
                                                : "")
             << "\n";
        break;
      }
      // The start and end offsets belong to the unpacked data when there is any, and otherwise to
      // the enclosing buffer. Picking the wrong one would parse unrelated bytes.
      const Bytes &in = o.inData ? o.data : b;
      // The null pointer means that a raw section inside a GUID-defined one is listed plainly,
      // even in an apriori file.
      listSections(in, ReadSections(in, o.start, o.end, run_), depth + 1, nullptr);
    });
  }

  bool inPlaceFile_ = false; // the sections listed belong to a file whose images execute in place
};

} // namespace

void ListImage(const Bytes &image, std::ostream &out) {
  Lister list(out);
  // The volume test comes first, so input that looks like a volume at offset 0 is never listed as
  // a single file.
  if (!LooksLikeVolume(image, 0) && IsFirmwareFile(image)) {
    list.listStandaloneFile(image);
    return;
  }
  std::vector<VolumeSpan> volumes;
  try {
    volumes = FindVolumes(image);
  } catch (const FvError &) {
    std::string kind = OtherKind(image);
    // A recognised other kind makes a clearer message than the failed search. For a volume that
    // message would contradict itself, so the original error is passed on instead.
    if (!kind.empty() && kind != "a firmware volume") {
      throw FvError("not a firmware image or file: " + kind);
    }
    throw;
  }
  for (const VolumeSpan &s : volumes) {
    list.listVolume(Slice(image, s.offset, s.length, "a volume"), s.offset, 0);
  }
}

} // namespace fv
