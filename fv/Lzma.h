// LZMA streams in the classic 13-byte header form (the properties byte, the dictionary size and
// the unpacked size), through Debian's liblzma.
#pragma once

#include "Budget.h"
#include "Bytes.h"

namespace fv {

// Largest unpacked size, and the decoder's memory limit, that the tool accepts.
constexpr std::uint64_t kMaxUnpackedSize = 64ull << 20;
constexpr std::uint64_t kLzmaMemoryLimit = 128ull << 20;

// Unpacks Stream, taking the unpacked size that its header records from Run before it decodes.
// Throws FvError when the header is malformed, the unpacked size is unknown or above
// kMaxUnpackedSize, Run is spent, the decoder would need more than kLzmaMemoryLimit, or the data
// is corrupt or shorter than the header says.
Bytes LzmaUnpack(const Bytes &stream, Budget &run);

// Packs data with the properties and dictionary size of the header of templateStream (a stream that
// LzmaUnpack accepted), writing the unpacked size in the header and no end marker.
Bytes LzmaPack(const Bytes &data, const Bytes &templateStream);

} // namespace fv
