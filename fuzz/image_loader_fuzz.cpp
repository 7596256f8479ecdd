// Any bytes given as the emulated target's image give a loaded image or an InputError. A loaded
// image lies inside its SizeOfImage (sections, entry point, relocations), and an image that
// loads is also set up in the emulated CPU, as the tool would before running it (not run).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "emulated/EmulatedTarget.h"
#include "emulated/PeImage.h"
#include "run/Runner.h"

namespace {

using cpboot_fuzz::Finding;

void CheckLayout(const vp::PeImage &img) {
  const uint64_t size = img.bytes().size();
  if (size != img.sizeOfImage() || size == 0) {
    Finding("the laid-out image is not SizeOfImage bytes");
  }
  if (img.entryRva() >= size) {
    Finding("the entry point lies outside the image");
  }
  for (const vp::PeSection &s : img.sections()) {
    if (uint64_t{s.rva} + s.memorySize() > size) {
      Finding("section " + s.name + " lies outside the image");
    }
  }
  for (uint32_t rva : img.relocations()) {
    if (uint64_t{rva} + 4 > size) {
      Finding("a relocation patches bytes outside the image");
    }
  }
}

// The image handed to the emulated target by path, through an in-memory file.
void SetUpInEmulatedCpu(const std::vector<uint8_t> &file) {
  const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) {
    return;
  }
  size_t done = 0;
  while (done < file.size()) {
    const ssize_t n = write(fd, file.data() + done, file.size() - done);
    if (n <= 0) {
      close(fd);
      return;
    }
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const vp::Scenario scenario;
  try {
    vp::ScenarioRun run(scenario, vp::RunOptions{vp::TargetKind::Emulated, path});
  } catch (const vp::InputError &) {
    // The target may refuse what the loader accepted (too large for the flash): an error line.
  }
  close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  try {
    const vp::PeImage img = vp::PeImage::parse(file, "fuzz.efi", vp::emulated::kImageBase);
    CheckLayout(img);
  } catch (const vp::InputError &e) {
    if (e.describe().empty()) {
      Finding("an InputError without a message");
    }
    return 0;
  } catch (const std::exception &e) {
    Finding(std::string("the loader threw something but an InputError: ") + e.what());
  }
  try {
    SetUpInEmulatedCpu(file);
  } catch (const std::exception &e) {
    Finding(std::string("setting up a loaded image failed: ") + e.what());
  }
  return 0;
}
