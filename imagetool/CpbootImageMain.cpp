// cpboot-image: the post-link steps of the firmware image.
//
//   cpboot-image pe LINKED.efi OUT.efi   the linked image with compact headers
//   cpboot-image te IMAGE.efi OUT.te     the TE form of a PE32 image
//
// Exit status 0 on success, 2 with one line on standard error for a bad command line, an input
// that is no image it can handle or an output that is also the input (or a directory); 1 with
// one line when the output cannot be written (support/OutputFile.h: the file is then as it was).
#include <iostream>
#include <string>

#include "CompactHeaders.h"
#include "TeImage.h"
#include "support/OutputFile.h"

namespace {

constexpr const char *kUsage = "usage: cpboot-image pe LINKED.efi OUT.efi | te IMAGE.efi OUT.te\n";

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 4 || (std::string(argv[1]) != "pe" && std::string(argv[1]) != "te")) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string mode = argv[1];
  const std::string input = argv[2];
  try {
    support::RefuseInputAsOutput(argv[3], {input}); // before anything is read or written
    const imagetool::PeFile pe = imagetool::ParsePe(imagetool::ReadFile(input));
    imagetool::WriteFile(
        argv[3], mode == "pe" ? imagetool::CompactHeaders(pe) : imagetool::MakeTe(pe), input);
  } catch (const support::OutputRefused &e) {
    std::cerr << "cpboot-image: " << e.what() << "\n";
    return 2;
  } catch (const support::OutputFailed &e) {
    std::cerr << "cpboot-image: " << e.what() << "\n";
    return 1;
  } catch (const imagetool::ImageError &e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception &e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 2;
  }
  return 0;
}
