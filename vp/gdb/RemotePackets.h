// The framing of GDB's remote serial protocol: `$payload#checksum` packets (checksum: the sum
// of the payload's bytes modulo 256, two hex digits), acknowledged by `+` or refused by `-`, and
// the interrupt byte 0x03 between packets. Pure functions and a byte-at-a-time reader, so that
// a hostile peer can at worst be refused: no packet grows past kMaxPacket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vp::gdb {

// The longest payload taken or sent (announced to the debugger as PacketSize).
constexpr size_t kMaxPacket = 0x1000;

class PacketReader {
public:
  enum class Got {
    Nothing,   // the byte belongs to something not yet complete, or is noise between packets
    Packet,    // a packet with a good checksum: payload() holds it
    BadPacket, // a packet with a bad checksum or too long: to be refused with `-`
    Interrupt, // 0x03 between packets
    Nack,      // `-` between packets: the peer wants the last packet again
  };
  // Takes the next byte from the peer and says what it completed.
  Got feed(char c);
  const std::string &payload() const { return payload_; }

private:
  enum class State { Idle, Body, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  bool tooLong_ = false;
  uint8_t sum_ = 0;
  uint8_t given_ = 0;
};

// `$payload#xx`, with `#`, `$`, `}` and `*` escaped as `}` and the byte XOR 0x20.
std::string Frame(std::string_view payload);

// Two lower-case hex digits per byte.
std::string HexBytes(const uint8_t *data, size_t size);
// The bytes of a string of hex digit pairs; nullopt for an odd length or a non-hex digit.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view hex);
// A hex number of 1 to 16 digits; nullopt for anything else.
std::optional<uint64_t> ParseHexNumber(std::string_view hex);
// "A,B" as two hex numbers (ParseHexNumber) into a and b; false, leaving both, for anything else.
bool ParsePair(std::string_view s, uint64_t &a, uint64_t &b);

// The guest's 32-bit address space.
constexpr uint64_t kAddressSpace = 0x100000000ull;
// [addr, addr + len) lies within the guest's address space (compared without overflow).
constexpr bool InAddressSpace(uint64_t addr, uint64_t len) {
  return addr < kAddressSpace && len <= kAddressSpace - addr;
}

} // namespace vp::gdb
