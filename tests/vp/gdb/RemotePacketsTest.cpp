// The framing of the remote protocol against what a peer may send: every byte sequence ends as a
// packet, a refusal, an interrupt or noise, and nothing grows past the packet limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/RemotePackets.h"

namespace vp::gdb {
namespace {

using Got = PacketReader::Got;

struct Case {
  const char *what;
  std::string bytes;
  Got last;            // what the last byte completed
  std::string payload; // for Got::Packet
};

TEST(RemotePackets, ReaderSplitsAndChecksPackets) {
  const std::string longBody(kMaxPacket + 10, 'a');
  const std::string longPacket = Frame(longBody);
  const std::vector<Case> cases = {
      {"a packet", "$g#67", Got::Packet, "g"},
      {"noise and an ack first", "x+$g#67", Got::Packet, "g"},
      {"a wrong checksum", "$g#00", Got::BadPacket, ""},
      {"a checksum that is no hex", "$g#zz", Got::BadPacket, ""},
      {"a packet longer than the limit", longPacket, Got::BadPacket, ""},
      {"a packet started again", "$abc$g#67", Got::Packet, "g"},
      {"an interrupt", "\x03", Got::Interrupt, ""},
      {"a refusal", "-", Got::Nack, ""},
  };
  for (const Case &c : cases) {
    PacketReader r;
    Got got = Got::Nothing;
    for (char b : c.bytes) {
      got = r.feed(b);
      EXPECT_LE(r.payload().size(), kMaxPacket) << c.what;
    }
    EXPECT_EQ(got, c.last) << c.what;
    if (c.last == Got::Packet) {
      EXPECT_EQ(r.payload(), c.payload) << c.what;
    }
  }
}

TEST(RemotePackets, FrameEscapesAndSums) {
  EXPECT_EQ(Frame("OK"), "$OK#9a");
  // '#', '$', '}' and '*' go as '}' and the byte XOR 0x20; the sum covers what is sent.
  EXPECT_EQ(Frame("a#*"), "$a}\x03}\x0a#68");
}

TEST(RemotePackets, HexNumbersAndBytes) {
  EXPECT_EQ(ParseHexNumber("ffffe800"), 0xFFFFE800u);
  EXPECT_EQ(ParseHexNumber(""), std::nullopt);
  EXPECT_EQ(ParseHexNumber("12g"), std::nullopt);
  EXPECT_EQ(ParseHexNumber("10000000000000000"), std::nullopt); // 17 digits
  EXPECT_EQ(ParseHexBytes("0aFF"), (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(ParseHexBytes("abc"), std::nullopt);
  const uint8_t bytes[] = {0x00, 0x7D, 0xFF};
  EXPECT_EQ(HexBytes(bytes, 3), "007dff");
}

} // namespace
} // namespace vp::gdb
