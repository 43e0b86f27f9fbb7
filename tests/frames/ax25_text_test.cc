/*
 * Frames are built byte by byte, converted into a guarded array and compared with the text
 * expected of them. Address makes the address fields, Join strings them together with control
 * bytes and information, and AxToText writes the result into the middle of a Guarded buffer. A
 * converted frame has to match the whole array, while a refused one has to leave a NUL in the
 * first byte. AddressToText is tested apart at the end, since it takes a position, reports success
 * and writes no NUL.
 */
#include "frames/ax25_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_state.h"
#include "support/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEnd = 0x01;  // SSID byte: last address
constexpr uint8_t kRep = 0x80;  // SSID byte: has been repeated
constexpr char kSentinel = '\x5A';
constexpr std::size_t kGuard = 32;

// One 7-byte address: the call shifted left and padded with shifted spaces, then the SSID byte
// with its reserved bits set, as radios send it.
Bytes Address(std::string_view call, unsigned ssid, uint8_t flags = 0) {
  // Calls longer than six characters are cut. The shift leaves bit 0 clear in the call bytes, so a
  // case that needs an end mark inside a call has to spell out its bytes.
  Bytes a(7, 0x40);
  for (std::size_t i = 0; i < call.size() && i < 6; ++i) {
    a[i] = static_cast<uint8_t>(static_cast<uint8_t>(call[i]) << 1);
  }
  // The SSID sits in bits 1 to 4, so it must be at most 15: 16 would shift to 0x20, a bit already
  // set in 0x60, and be lost. N0CALL-7 with kEnd gives 0x60 | 0x0E | 0x01 = 0x6F.
  a[6] = static_cast<uint8_t>(0x60 | (ssid << 1) | flags);
  return a;
}

// A plain literal ends at its first NUL when it becomes a string_view, so information holding NULs
// has to be passed with an explicit length.
Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kUi = {0x03, 0xF0};
const Bytes kDest = Address("APRS", 0);
const Bytes kSource = Address("N0CALL", 7);
const Bytes kSourceLast = Address("N0CALL", 7, kEnd);

// The destination array inside a larger buffer filled with a sentinel, so writes outside the
// array and bytes left untouched inside it can both be seen.
struct Guarded {
  explicit Guarded(std::size_t cap) : cap(cap), buffer(cap + 2 * kGuard, kSentinel) {}
  std::span<char> Dst() { return {buffer.data() + kGuard, cap}; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (buffer[i] != kSentinel || buffer[kGuard + cap + i] != kSentinel) return false;
    }
    return true;
  }
  std::string Text() { return std::string(Dst().data(), TextLength(Dst())); }
  // What a converted text must leave in the array: the text, two NULs, untouched bytes.
  std::string Expected(const std::string& text) const {
    // The text may be at most cap - 2 long, otherwise resize would cut off the NULs or the text
    // itself. With cap 23, a 19-character line is followed by two NULs and two sentinels.
    std::string want = text + std::string(2, '\0');
    want.resize(cap, kSentinel);
    return want;
  }
  std::string Array() { return std::string(Dst().data(), cap); }

  std::size_t cap;
  std::vector<char> buffer;
};

TEST(AxToTextTest, ConvertsOrRefusesFrames) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string want;  // empty: refused
  };
  // The star goes on the last digipeater with its repeated bit set and stands for those before it,
  // so a repeated one after one not repeated is refused. Raw bytes set what Address cannot: 0x0F
  // lacks the reserved bits and still reads as SSID 7 with the end mark, and 0x83 is a shifted 'A'
  // with bit 0 set.
  const Case cases[] = {
      {"plain UI frame", Join({kDest, kSourceLast, kUi, Raw("!TEST")}), "N0CALL-7>APRS:!TEST"},
      {"first digipeater repeated",
       Join({kDest, kSource, Address("WIDE1", 1, kRep), Address("WIDE2", 1, kEnd), kUi,
             Raw("!TEST")}),
       "N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!TEST"},
      {"both digipeaters repeated",
       Join({kDest, kSource, Address("WIDE1", 1, kRep), Address("WIDE2", 1, kRep | kEnd), kUi,
             Raw("!TEST")}),
       "N0CALL-7>APRS,WIDE1-1,WIDE2-1*:!TEST"},
      {"star on the last of two repeated among three",
       Join({kDest, kSource, Address("RELAY", 0, kRep), Address("WIDE", 0, kRep),
             Address("WIDE2", 2, kEnd), kUi, Raw("x")}),
       "N0CALL-7>APRS,RELAY,WIDE*,WIDE2-2:x"},
      {"repeated after not repeated",
       Join({kDest, kSource, Address("WIDE1", 1), Address("WIDE2", 1, kRep | kEnd), kUi,
             Raw("!TEST")}),
       ""},
      {"repeated bits of destination and source ignored",
       Join({Address("APRS", 0, kRep), Address("N0CALL", 7, kRep | kEnd), kUi, Raw("!TEST")}),
       "N0CALL-7>APRS:!TEST"},
      {"two-digit and one-digit SSIDs",
       Join({Address("APRS", 15), Address("N0CALL", 10), Address("WIDE", 12),
             Address("RELAY", 9, kEnd), kUi, Raw("x")}),
       "N0CALL-10>APRS-15,WIDE-12,RELAY-9:x"},
      {"reserved SSID bits ignored",
       Join({Bytes{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x00},
             Bytes{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x0F}, kUi, Raw("x")}),
       "N0CALL-7>APRS:x"},
      {"space inside a call", Join({kDest, Address("N0 CAL", 7, kEnd), kUi, Raw("x")}), ""},
      {"space inside a digipeater call",
       Join({kDest, kSource, Address("WI DE", 1, kEnd), kUi, Raw("x")}), ""},
      {"trailing spaces dropped", Join({Address("AB", 0), Address("K1", 0, kEnd), kUi, Raw("x")}),
       "K1>AB:x"},
      {"all-space call", Join({Address("", 0), kSourceLast, kUi, Raw("x")}), ""},
      {"control character in call",
       Join({kDest, Address(std::string_view("N0\x01", 3), 0, kEnd), kUi, Raw("x")}), ""},
      {"any printable character kept as it is",
       Join({kDest, Address("n0~\x7f", 0, kEnd), kUi, Raw("x")}), "n0~\x7f>APRS:x"},
      {"NULs in information dropped",
       Join({kDest, kSourceLast, kUi, Raw(std::string_view("a\0b\0\0c", 6))}), "N0CALL-7>APRS:abc"},
      {"line ends and high bytes copied", Join({kDest, kSourceLast, kUi, Raw("a\r\n\xff\x80")}),
       "N0CALL-7>APRS:a\r\n\xff\x80"},
      {"any control and protocol identifier",
       Join({kDest, kSourceLast, Bytes{0xFF, 0x00}, Raw("!TEST")}), "N0CALL-7>APRS:!TEST"},
      {"address field only", Join({kDest, kSourceLast}), "N0CALL-7>APRS:"},
      {"address field and control only", Join({kDest, kSourceLast, Bytes{0x03}}), "N0CALL-7>APRS:"},
      {"no end mark", Join({kDest, kSource, kUi, Raw("!TEST")}), ""},
      {"end mark in destination", Join({Address("APRS", 0, kEnd), kSourceLast, kUi}), ""},
      {"end mark in a call byte",
       Join({Bytes{0x83, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60}, kSourceLast, kUi}), ""},
      {"end mark in a digipeater call byte",
       Join({kDest, kSource, Bytes{0xAF, 0x92, 0x88, 0x8A, 0x40, 0x40, 0x61}, kUi}), ""},
      {"digipeater cut short", Join({kDest, kSource, Bytes{0xAE, 0x92, 0x88, 0x8A, 0x41}}), ""},
      {"repeated digipeater cut short",
       Join({kDest, kSource, Address("WIDE1", 1, kRep), Bytes{0xAE, 0x92}}), ""},
      {"shorter than two addresses", Bytes{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9D}, ""},
      {"empty frame", Bytes{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g(kLineSize);
    AxToText(c.frame, g.Dst());
    EXPECT_TRUE(g.GuardsIntact());
    if (c.want.empty()) {
      EXPECT_EQ(g.Dst()[0], 0);
    } else {
      EXPECT_EQ(g.Array(), g.Expected(c.want));
    }
  }
}

TEST(AxToTextTest, InformationCutSoTwoNulsFit) {
  // The 400 bytes must be more than a kLineSize array has left after the header, or the cut would
  // not be reached.
  Bytes frame = Join({kDest, kSourceLast, kUi, Bytes(400, 'x')});
  Guarded g(kLineSize);
  AxToText(frame, g.Dst());
  EXPECT_TRUE(g.GuardsIntact());
  const std::string header = "N0CALL-7>APRS:";
  EXPECT_EQ(g.Array(), g.Expected(header + std::string(kLineSize - 2 - header.size(), 'x')));
}

// Every capacity from none to a little more than the whole line: a header that does not fit with
// the two NULs refuses the frame, the information is cut to what is left.
TEST(AxToTextTest, SmallDestinations) {
  Bytes frame = Join({kDest, kSourceLast, kUi, Raw("!TEST")});
  const std::string header = "N0CALL-7>APRS:";
  const std::string line = header + "!TEST";
  for (std::size_t cap = 0; cap <= line.size() + 4; ++cap) {
    SCOPED_TRACE(cap);
    Guarded g(cap);
    AxToText(frame, g.Dst());
    EXPECT_TRUE(g.GuardsIntact());
    // An empty span has no first byte to read, so only the guards count here.
    if (cap == 0) continue;
    if (cap < header.size() + 2) {
      EXPECT_EQ(g.Dst()[0], 0);
    } else {
      std::size_t keep = cap - 2 < line.size() ? cap - 2 : line.size();
      EXPECT_EQ(g.Array(), g.Expected(line.substr(0, keep)));
    }
  }
}

// A long digipeater list is converted while its header fits, and refused whole, never cut, when
// it does not; nothing is written outside the array either way.
TEST(AxToTextTest, ManyDigipeaters) {
  struct Case {
    const char* name;
    std::size_t digis;
    std::string_view digiCall;
    unsigned ssid;
    bool fits;
  };
  // Each short digipeater adds 8 characters, as in ",WIDE1-1", so the first line is 13 + 30 * 8 +
  // 6 = 259 long; each long one adds 10, which makes 13 + 38 * 10 + 6 = 399.
  const Case cases[] = {
      {"30 short digipeaters fit", 30, "WIDE1", 1, true},
      {"38 long digipeaters do not fit", 38, "ABCDEF", 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = Join({kDest, kSource});
    std::string want = "N0CALL-7>APRS";
    for (std::size_t i = 0; i < c.digis; ++i) {
      bool last = i + 1 == c.digis;
      // The address field stops at the end mark, so just the last digipeater gets it. None is
      // marked repeated, hence no star in the expected text.
      Bytes digi = Address(c.digiCall, c.ssid, last ? kEnd : 0);
      frame.insert(frame.end(), digi.begin(), digi.end());
      want += "," + std::string(c.digiCall) + "-" + std::to_string(c.ssid);
    }
    Bytes tail = Join({kUi, Raw("!TEST")});
    frame.insert(frame.end(), tail.begin(), tail.end());
    want += ":!TEST";

    Guarded g(kLineSize);
    AxToText(frame, g.Dst());
    EXPECT_TRUE(g.GuardsIntact());
    if (c.fits) {
      EXPECT_EQ(g.Array(), g.Expected(want));
    } else {
      EXPECT_GT(want.size(), kLineSize - 2);
      EXPECT_EQ(g.Dst()[0], 0);
    }
  }
}

TEST(AddressToTextTest, WritesAtPositionWhenItFits) {
  struct Case {
    const char* name;
    Bytes frame;
    std::size_t o;
    std::size_t cap;
    std::size_t at;
    bool ok;
    std::string want;  // the whole array afterwards, '.' for untouched bytes
  };
  const Bytes n0call15 = Address("N0CALL", 15);
  // The numbers are the address's offset in the frame, the array's size and the position to write
  // at. N0CALL-15 takes 9 characters, so from position 3 it ends exactly at 12. Offset 1 leaves 6
  // of the 7 address bytes and is refused.
  const Case cases[] = {
      {"fits exactly", n0call15, 0, 9, 0, true, "N0CALL-15"},
      {"one byte short", n0call15, 0, 8, 0, false, "........"},
      {"at a position", Join({kDest, n0call15}), 7, 12, 3, true, "...N0CALL-15"},
      {"position past the end", n0call15, 0, 9, 10, false, "........."},
      {"address past the frame", n0call15, 1, 12, 0, false, "............"},
      {"one-digit SSID", Address("K1", 3), 0, 6, 0, true, "K1-3.."},
      {"SSID 0", Address("K1", 0), 0, 2, 0, true, "K1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dst(c.cap, '.');
    std::size_t at = c.at;
    EXPECT_EQ(AddressToText(c.frame, c.o, dst, at), c.ok);
    EXPECT_EQ(dst, c.want);
    // On success the position moves just behind the text, found here as the last byte that is not
    // filler: 4 for "K1-3..". On refusal it keeps its old value.
    EXPECT_EQ(at, c.ok ? c.want.find_last_not_of('.') + 1 : c.at);
  }
}

}  // namespace
