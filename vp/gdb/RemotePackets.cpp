/*
 * Turns a byte stream into checked packets and payloads into framed ones, and parses the hex
 * fields inside them. The reader keeps its state between calls, so a packet may arrive split at
 * any byte. Parsers refuse malformed text as a whole rather than return part of it.
 */
#include "gdb/RemotePackets.h"

#include "support/Hex.h"

namespace vp::gdb {

using support::HexDigitValue;

PacketReader::Got PacketReader::feed(char c) {
  switch (state_) {
  case State::Idle:
    if (c == '$') {
      payload_.clear();
      tooLong_ = false;
      sum_ = 0;
      state_ = State::Body;
    } else if (c == '\x03') {
      return Got::Interrupt;
    } else if (c == '-') {
      return Got::Nack;
    }
    return Got::Nothing; // `+` and noise
  // The interrupt byte and `-` have no special meaning inside a packet; they count as payload
  // here.
  case State::Body:
    if (c == '#') {
      state_ = State::Check1;
    } else if (c == '$') { // a new packet before the end of this one: start again
      payload_.clear();
      tooLong_ = false;
      sum_ = 0;
    } else {
      sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
      // Bytes beyond the limit are summed but not stored. The reader thus follows the packet to
      // its end and refuses it there, instead of taking its tail for new input.
      if (payload_.size() < kMaxPacket) {
        payload_.push_back(c);
      } else {
        tooLong_ = true;
      }
    }
    return Got::Nothing;
  case State::Check1: {
    const int v = HexDigitValue(c);
    // A bad digit sets tooLong_ just to have the packet refused; the second digit is still
    // consumed.
    given_ = static_cast<uint8_t>(v < 0 ? 0 : v << 4);
    tooLong_ = tooLong_ || v < 0;
    state_ = State::Check2;
    return Got::Nothing;
  }
  case State::Check2: {
    state_ = State::Idle;
    const int v = HexDigitValue(c);
    // For "$g#67" the sum is 0x67, and the digits give 0x60 | 7, so the packet is accepted. The
    // payload is still in its escaped form.
    if (v < 0 || tooLong_ || static_cast<uint8_t>(given_ | v) != sum_) {
      payload_.clear();
      return Got::BadPacket;
    }
    return Got::Packet;
  }
  }
  return Got::Nothing;
}

// The checksum covers the bytes as sent, escapes included: "#" goes out as `}` and 0x03, with sum
// 0x7d + 0x03 = 80 in hex. An empty payload gives "$#00".
std::string Frame(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  support::AppendHexByte(out, sum, true);
  return out;
}

std::string HexBytes(const uint8_t *data, size_t size) {
  return support::HexBytes(data, size, true);
}

// An empty string gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigitValue(hex[i]);
    const int lo = HexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<uint64_t> ParseHexNumber(std::string_view hex) {
  // Sixteen digits of 4 bits fill the 64-bit result exactly, so the shifts below lose nothing.
  if (hex.empty() || hex.size() > 16) {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : hex) {
    const int d = HexDigitValue(c);
    if (d < 0) {
      return std::nullopt;
    }
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// "1000,40" gives 4096 and 64. A second comma makes the right-hand part fail as a number.
bool ParsePair(std::string_view s, uint64_t &a, uint64_t &b) {
  const size_t comma = s.find(',');
  if (comma == std::string_view::npos) {
    return false;
  }
  const auto x = ParseHexNumber(s.substr(0, comma));
  const auto y = ParseHexNumber(s.substr(comma + 1));
  if (!x || !y) {
    return false;
  }
  a = *x;
  b = *y;
  return true;
}

} // namespace vp::gdb
