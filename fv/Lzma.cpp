// LZMA streams through liblzma.
#include "Lzma.h"

#include <lzma.h>

namespace fv {

namespace {

constexpr std::uint64_t kHeaderSize = 13;

// Runs Stream (an initialised liblzma coder) over Input until it ends; the output grows as needed
// up to Limit bytes.
Bytes RunCoder(lzma_stream &Strm, const std::uint8_t *Input, std::size_t InputSize,
               std::size_t Expected, std::uint64_t Limit, const char *What) {
  Bytes Out(Expected > 0 ? Expected : 4096);
  Strm.next_in = Input;
  Strm.avail_in = InputSize;
  Strm.next_out = Out.data();
  Strm.avail_out = Out.size();
  for (;;) {
    lzma_ret Ret = lzma_code(&Strm, LZMA_FINISH);
    if (Ret == LZMA_STREAM_END) {
      break;
    }
    if (Ret == LZMA_OK && Strm.avail_out == 0 && Out.size() < Limit) {
      std::size_t Done = Out.size();
      Out.resize(std::min<std::uint64_t>(Limit, Done * 2));
      Strm.next_out = Out.data() + Done;
      Strm.avail_out = Out.size() - Done;
      continue;
    }
    lzma_end(&Strm);
    throw FvError(std::string(What) + (Ret == LZMA_MEMLIMIT_ERROR
                                           ? ": the LZMA decoder would need too much memory"
                                           : ": the LZMA data is corrupt or truncated"));
  }
  Out.resize(Strm.total_out);
  lzma_end(&Strm);
  return Out;
}

} // namespace

Bytes LzmaUnpack(const Bytes &Stream, Budget &Run) {
  if (Stream.size() < kHeaderSize) {
    throw FvError("an LZMA section is shorter than its 13-byte header");
  }
  std::uint64_t Size = Read64(Stream, 5, "the LZMA header");
  if (Size == ~0ull) {
    throw FvError("an LZMA section does not record its unpacked size");
  }
  if (Size > kMaxUnpackedSize) {
    throw FvError("an LZMA section claims " + Hex(Size) + " unpacked bytes, above the limit of " +
                  Hex(kMaxUnpackedSize));
  }
  Run.TakeUnpacked(Size);
  lzma_stream Strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&Strm, kLzmaMemoryLimit) != LZMA_OK) {
    throw FvError("the LZMA decoder cannot start");
  }
  // One spare byte: a stream that holds more than its header says is refused below.
  Bytes Out = RunCoder(Strm, Stream.data(), Stream.size(), Size + 1, Size + 1, "an LZMA section");
  if (Out.size() != Size) {
    throw FvError("an LZMA section unpacks to " + Hex(Out.size()) + " bytes, its header says " +
                  Hex(Size));
  }
  return Out;
}

Bytes LzmaPack(const Bytes &Data, const Bytes &Template) {
  std::uint8_t Props = Read8(Template, 0, "the LZMA header");
  std::uint32_t Dictionary = Read32(Template, 1, "the LZMA header");
  lzma_options_lzma Options;
  lzma_lzma_preset(&Options, 6);
  Options.lc = Props % 9;
  Options.lp = (Props / 9) % 5;
  Options.pb = Props / 45;
  Options.dict_size = Dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : Dictionary;
  Options.ext_flags = 0;
  lzma_set_ext_size(Options, Data.size());
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Strm, Filters) != LZMA_OK) {
    throw FvError("the LZMA encoder does not accept the section's properties");
  }
  Bytes Raw = RunCoder(Strm, Data.data(), Data.size(), Data.size() / 4 + 65536,
                       kMaxUnpackedSize * 2, "recompressing an LZMA section");
  Bytes Out(kHeaderSize);
  Out[0] = Props;
  WriteLe(Out, 1, 4, Dictionary);
  WriteLe(Out, 5, 8, Data.size());
  Out.insert(Out.end(), Raw.begin(), Raw.end());
  return Out;
}

} // namespace fv
