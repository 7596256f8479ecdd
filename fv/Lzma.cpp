// LZMA streams through liblzma.
#include "Lzma.h"

#include <lzma.h>

namespace fv {

namespace {

constexpr std::uint64_t kHeaderSize = 13;

// Runs Stream (an initialised liblzma coder) over Input until it ends; the output grows as needed
// up to Limit bytes.
Bytes RunCoder(lzma_stream &strm, const std::uint8_t *input, std::size_t inputSize,
               std::size_t expected, std::uint64_t limit, const char *what) {
  Bytes out(expected > 0 ? expected : 4096);
  strm.next_in = input;
  strm.avail_in = inputSize;
  strm.next_out = out.data();
  strm.avail_out = out.size();
  for (;;) {
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) {
      break;
    }
    // A full buffer is the one reason to go on. LZMA_OK with room left means that the input ran
    // out before the stream ended, which is an error, as is a buffer already at the limit.
    if (ret == LZMA_OK && strm.avail_out == 0 && out.size() < limit) {
      std::size_t done = out.size();
      out.resize(std::min<std::uint64_t>(limit, done * 2));
      // Growing the vector may move it, so the output pointer is set again, just past the bytes
      // already written.
      strm.next_out = out.data() + done;
      strm.avail_out = out.size() - done;
      continue;
    }
    lzma_end(&strm);
    throw FvError(std::string(what) + (ret == LZMA_MEMLIMIT_ERROR
                                           ? ": the LZMA decoder would need too much memory"
                                           : ": the LZMA data is corrupt or truncated"));
  }
  // The buffer is usually larger than the output; total_out is the number of bytes produced.
  out.resize(strm.total_out);
  lzma_end(&strm);
  return out;
}

} // namespace

Bytes LzmaUnpack(const Bytes &stream, Budget &run) {
  if (stream.size() < kHeaderSize) {
    throw FvError("an LZMA section is shorter than its 13-byte header");
  }
  std::uint64_t size = Read64(stream, 5, "the LZMA header");
  // All bits set is the format's mark for an unknown size, with the end shown by a marker instead.
  if (size == ~0ull) {
    throw FvError("an LZMA section does not record its unpacked size");
  }
  if (size > kMaxUnpackedSize) {
    throw FvError("an LZMA section claims " + Hex(size) + " unpacked bytes, above the limit of " +
                  Hex(kMaxUnpackedSize));
  }
  run.takeUnpacked(size);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, kLzmaMemoryLimit) != LZMA_OK) {
    throw FvError("the LZMA decoder cannot start");
  }
  // One spare byte: a stream that holds more than its header says is refused below.
  Bytes out = RunCoder(strm, stream.data(), stream.size(), size + 1, size + 1, "an LZMA section");
  if (out.size() != size) {
    throw FvError("an LZMA section unpacks to " + Hex(out.size()) + " bytes, its header says " +
                  Hex(size));
  }
  return out;
}

Bytes LzmaPack(const Bytes &data, const Bytes &templateStream) {
  std::uint8_t props = Read8(templateStream, 0, "the LZMA header");
  std::uint32_t dictionary = Read32(templateStream, 1, "the LZMA header");
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // The properties byte is (pb * 5 + lp) * 9 + lc. For example, 0x5D is 93: lc is 3, lp is 0 and
  // pb is 2.
  options.lc = props % 9;
  options.lp = (props / 9) % 5;
  options.pb = props / 45;
  // The encoder refuses a dictionary below 4096 bytes, so a smaller one is raised here, while the
  // header written below keeps the template's value.
  options.dict_size = dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary;
  // With no flag set the encoder writes no end marker; a reader stops at the size in the header.
  options.ext_flags = 0;
  lzma_set_ext_size(options, data.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) {
    throw FvError("the LZMA encoder does not accept the section's properties");
  }
  // The first buffer is a guess that RunCoder doubles when needed: 1 MiB of data starts with
  // 327680 bytes.
  Bytes raw = RunCoder(strm, data.data(), data.size(), data.size() / 4 + 65536,
                       kMaxUnpackedSize * 2, "recompressing an LZMA section");
  // The raw encoder emits no header, so the 13 bytes are built by hand: properties at 0,
  // dictionary size at 1, unpacked size at 5.
  Bytes out(kHeaderSize);
  out[0] = props;
  WriteLe(out, 1, 4, dictionary);
  WriteLe(out, 5, 8, data.size());
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

} // namespace fv
