/*
 * Tests CheckFrame, which judges one APRS line in a kLineSize buffer by the radio or the TCP
 * grammar; an accepted line is ended with CR LF and, in the radio form, gets a q-construct in its
 * header. Most tests are tables of rows: a Line holds the text, Check or CheckFresh passes it on
 * with path words, clock and duplicate filter, and the result code, the buffer and info are
 * compared with the row. The filter is part of the global server state, so rows that could refuse
 * each other need it cleared in between. The closing tests take CheckCall, TagOf and RadioTraffic
 * by themselves.
 */
#include "frames/frame_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frames/axudp.h"
#include "helpers/queued_output.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr char kRadioQ[] = ",qAR,MYCALL-10";  // a 9-character server call: 14 characters
// No test line contains this byte and it is not NUL, so a write behind the end of a line shows up
// as a changed byte.
constexpr char kSentinel = '\x7f';

using Form = FrameForm;

void SetPathWords() {
  const char* words[kPathWordCount] = {"NOGATE", "RFONLY", "TCPIP", "TCPXX", "q", ""};
  for (std::size_t i = 0; i < kPathWordCount; ++i) {
    // The span is one longer than strlen so that it takes in the word's NUL.
    TextAssign(server.pathWords[i], std::span<const char>(words[i], std::strlen(words[i]) + 1));
  }
}

// A line in a full-size buffer, the bytes behind its NUL filled with a sentinel.
struct Line {
  char bytes[kLineSize];
  explicit Line(const std::string& text) {
    std::memset(bytes, kSentinel, sizeof bytes);
    // Text of kLineSize characters or more is cut to the buffer and gets no NUL, so a test that
    // reads the line back has to start from a shorter one.
    std::memcpy(bytes, text.data(), text.size() < kLineSize ? text.size() : kLineSize);
    if (text.size() < kLineSize) bytes[text.size()] = 0;
  }
  std::string Text() const { return std::string(bytes, TextLength(bytes)); }
};

// A position line padded with x to the given length.
std::string LineOfLength(std::size_t length) {
  // The header and the ">" behind the colon take 13 characters, so a length under 13 would cut
  // into the header instead of padding; the callers ask for 352 and more.
  std::string line = "N0CALL>APRS:>";
  line.resize(length, 'x');
  return line;
}

// The fixture holds the info that the latest check filled. Everything else a check depends on sits
// in the global server, which SetUp puts back before each test, so tests do not see each other's
// duplicates.
class FrameCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    BuildCrcTables();
    // The path words and the clock are set after ResetServerState, so nothing the reset does can
    // undo them.
    SetPathWords();
    // The clock stands still during a test: two checks of the same line are zero seconds apart, so
    // the second is a duplicate without any waiting.
    server.now = 1700000000;
  }

  // dupes nullptr: the line takes no part in the duplicate filter.
  FrameResult Check(Line& line, Form form, DupeFilter* dupes = &server.dupes) {
    // The form decides the q-construct as well: radio lines are checked with the 14 characters of
    // kRadioQ, TCP lines with an empty text, so nothing is added to their header.
    if (form == Form::kRadio) {
      return CheckFrame(line.bytes, kRadioQ, FrameForm::kRadio, server.pathWords, info, dupes,
                        server.now);
    }
    return CheckFrame(line.bytes, "", FrameForm::kTcp, server.pathWords, info, dupes, server.now);
  }

  // Checks each line on a fresh duplicate table, so rows cannot refuse each other.
  FrameResult CheckFresh(const std::string& text, Form form) {
    ClearDupeFilter();
    // The Line is local, so the rewritten text is gone on return, while info stays in the fixture
    // and can still be read. Tests that compare the buffer build their own Line and call Check.
    Line line(text);
    return Check(line, form);
  }

  // Kept between checks on purpose: a test can see whether a later check replaces or clears what
  // an earlier one left here.
  FrameInfo info{};
};

// Both length limits come from one total. A radio line of 352 grows by 14 for the q-construct and
// 2 for CR LF to 368, and a TCP line of 366 grows by 2 to the same 368; one character more is
// kLength. Other rows show the order of the checks, such as a query inside a third-party frame,
// which is found only once both headers have passed.
TEST_F(FrameCheckTest, ResultCodesInBothForms) {
  struct Case {
    // A std::string because some rows are built by LineOfLength.
    std::string line;
    FrameResult radio;
    FrameResult tcp;
    const char* name;
  };
  using R = FrameResult;
  const Case cases[] = {
      {"", R::kLength, R::kLength, "empty"},
      {LineOfLength(352), R::kAccepted, R::kAccepted, "352: room for the q-construct"},
      {LineOfLength(353), R::kLength, R::kAccepted, "353: no room for the q-construct"},
      {LineOfLength(366), R::kLength, R::kAccepted, "366: TCP limit"},
      {LineOfLength(367), R::kLength, R::kLength, "367"},
      {"# logresp N0CALL verified server MYCALL-10", R::kComment, R::kComment, "logresp"},
      {"#", R::kComment, R::kComment, "bare #"},
      {" #N0CALL>APRS:>x", R::kCall, R::kCall, "leading space"},
      {"N0CALL>APRS:>x", R::kAccepted, R::kAccepted, "plain"},
      {"AB>APRS:>x", R::kCall, R::kAccepted, "no digit"},
      {"ABC123>APRS:>x", R::kCall, R::kAccepted, "three digits"},
      {"A1B2>APRS:>x", R::kAccepted, R::kAccepted, "letters and digits mixed"},
      {"n0call>APRS:>x", R::kCall, R::kAccepted, "lower-case source"},
      {"N0CALL-0>APRS:>x", R::kCall, R::kAccepted, "SSID 0"},
      {"N0CALL->APRS:>x", R::kCall, R::kCall, "SSID missing"},
      {"N0CALL-9>APRS:>x", R::kAccepted, R::kAccepted, "SSID 9"},
      {"N0CALL-15>APRS:>x", R::kAccepted, R::kAccepted, "SSID 15"},
      {"N0CALL-16>APRS:>x", R::kSyntax, R::kAccepted, "SSID 16"},
      {"N0CALL*>APRS:>x", R::kSyntax, R::kSyntax, "star on the source"},
      {"N0CALL/APRS:>x", R::kSyntax, R::kSyntax, "no >"},
      {"N0CALL>APRS", R::kSyntax, R::kSyntax, "no colon"},
      {"N0CALL>APRS;>x", R::kSyntax, R::kSyntax, "; for the colon"},
      {"N0CALL>APRS-0:>x", R::kCall, R::kAccepted, "destination SSID 0"},
      {"N0CALL>APRS,WIDE1-1*,WIDE2-1:>x", R::kAccepted, R::kAccepted, "used path"},
      {"N0CALL>APRS*:>x", R::kSyntax, R::kSyntax, "star on the destination"},
      {"N0CALL>APRS,WIDE1-1**:>x", R::kSyntax, R::kSyntax, "two stars"},
      {"N0CALL>APRS,wide:>x", R::kSyntax, R::kAccepted, "lower-case path entry"},
      {"N0CALL>APRS,TCPIP*:>x", R::kCall, R::kAccepted, "TCPIP*"},
      {"N0CALL>APRS,TCPXX:>x", R::kCall, R::kAccepted, "TCPXX"},
      {"N0CALL>APRS,qAR,GATE:>x", R::kCall, R::kAccepted, "qAR"},
      {"N0CALL>APRS,qAC,GATE:>x", R::kCall, R::kAccepted, "qAC"},
      {"N0CALL>APRS,qAS,GATE:>x", R::kCall, R::kAccepted, "qAS"},
      {"N0CALL>APRS,qA1:>x", R::kCall, R::kCall, "qA and a digit is no q-construct"},
      {"N0CALL>APRS,qXY:>x", R::kCall, R::kCall, "q without A"},
      {"N0CALL>APRS,NOGATE-3:>x", R::kCall, R::kCall, "NOGATE in the path"},
      {"N0CALL>RFONLY:>x", R::kCall, R::kCall, "RFONLY as destination"},
      {"NOGATE1>APRS:>x", R::kCall, R::kCall, "source beginning with NOGATE"},
      {"N0CALL>APRS,RFONLYX:>x", R::kCall, R::kCall, "path word as a prefix"},
      {"N0CALL>:>x", R::kAccepted, R::kCall, "empty destination"},
      {"N0CALL>APRS,,WIDE:>x", R::kAccepted, R::kCall, "empty path entry"},
      {"N0CALL>APRS:?APRS?", R::kQuery, R::kQuery, "query"},
      {"N0CALL>APRS:>a\rb", R::kAccepted, R::kAccepted, "CR in the middle"},
      {"N0CALL>APRS:", R::kAccepted, R::kAccepted, "empty information field"},
      {"N0CALL>APRS:}N0CALL-9>APRS,TCPIP,N0CALL*:>Hi", R::kCall, R::kAccepted, "inner frame"},
      {"N0CALL>APRS:}n0call>APRS:>Hi", R::kCall, R::kAccepted, "lower-case inner source"},
      {"N0CALL>APRS:}N0CALL_9>APRS:>Hi", R::kSyntax, R::kSyntax, "bad inner source"},
      {"N0CALL>APRS:}N0CALL-9>APRS:?APRS?", R::kQuery, R::kQuery, "inner query"},
      {"N0CALL>APRS:}N0CALL-9>APRS", R::kSyntax, R::kSyntax, "inner header without colon"},
      {"N0CALL>APRS:}", R::kCall, R::kCall, "empty inner frame"},
      {"N0CALL>APRS,\x80:>x", R::kSyntax, R::kCall, "high byte in the path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same line goes through both forms. Without the clearing in CheckFresh, a line that the
    // radio form accepted would come back from the TCP check as kDuplicate.
    EXPECT_EQ(CheckFresh(c.line, Form::kRadio), c.radio);
    EXPECT_EQ(CheckFresh(c.line, Form::kTcp), c.tcp);
  }
}

// Lines as the network carries them: weather stations of the citizen weather network (CW, DW
// and their digits), calls in lower case, the letter SSIDs of D-STAR gateways, SSIDs above 15.
// The radio grammar refuses every one of their sources; on a TCP link they pass unchanged.
TEST_F(FrameCheckTest, NetworkLinesPassInTheAprsIsGrammar) {
  struct Case {
    const char* line;
    const char* source;
  };
  const Case cases[] = {
      {"CW1234>APRS,TCPXX*,qAX,CWOP-5:@161554z4903.50N/07201.75W_225/004g009t052r000p000P000"
       "h89b10201L000.DsVP",
       "CW1234"},
      {"DW5678>APRS,TCPXX*,qAX,CWOP-3:@161555z4903.50N/07201.75W_000/000g000t041r000p000P000"
       "h93b10213.WD 31",
       "DW5678"},
      {"ve3xyz-9>APDR16,TCPIP*,qAC,T2CANADA:=4903.50N/07201.75W[phone", "ve3xyz-9"},
      {"n1call>APRS,TCPIP*,qAC,T2TEST:>lower case", "n1call"},
      {"W1ABC-B>APDG02,TCPIP*,qAC,W1ABC-BS:!4903.50ND07201.75W&RNG0001 440 Voice 446.10000MHz "
       "+0.0000MHz",
       "W1ABC-B"},
      {"KB1ABC-A>API282,DSTAR*,qAR,W1XYZ-B:!4903.50N/07201.75W>", "KB1ABC-A"},
      {"N1CALL-20>APRS,TCPIP*,qAC,T2TEST:>ssid 20", "N1CALL-20"},
      {"N1GATE>APRS,TCPIP*,qAC,T2TEST:}cw1234>APRS,TCPIP,N1GATE*:>lower case inside", "cw1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Just the refusal counts here, not its code, since the rows differ in what the radio grammar
    // objects to.
    EXPECT_NE(CheckFresh(c.line, Form::kRadio), FrameResult::kAccepted);
    ClearDupeFilter();
    // CheckFresh would throw the buffer away, and the next lines need it to show that the TCP form
    // adds CR LF and alters nothing else.
    Line line(c.line);
    // An ASSERT, because after a refusal the text and the source call below would say nothing.
    ASSERT_EQ(Check(line, Form::kTcp), FrameResult::kAccepted);
    EXPECT_EQ(line.Text(), std::string(c.line) + "\r\n");
    // The call is kept as it was sent, with its letter case and its SSID. For the third-party row
    // it is the inner "cw1234" and not the outer N1GATE.
    EXPECT_STREQ(info.srcCall, c.source);
  }
}

// What no server passes stays refused on TCP links; the radio side keeps its own grammar,
// which bounds neither the length of a call nor the path.
TEST_F(FrameCheckTest, TheAprsIsGrammarRefusesWhatNoServerPasses) {
  struct Case {
    std::string line;
    FrameResult radio;
    FrameResult tcp;
    const char* name;
  };
  using R = FrameResult;
  // The limit of 9 counts the hyphen and the SSID: N1CALLABC has 9 characters and passes on TCP,
  // N1CALLAB-1 has 10 and is refused. Path entries are counted with the q-construct among them, so
  // D1 to D8, qAI, IGATE and T1 to T10 make 20, the most that pass, and the inner header has the
  // same limit. The literal with \xe4 is split because the digit 1 behind it would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {">APRS:>x", R::kCall, R::kCall, "empty source"},
      {"N1CALLABC>APRS:>x", R::kAccepted, R::kAccepted, "9 characters"},
      {"N1CALLABCD>APRS:>x", R::kAccepted, R::kCall, "10 characters"},
      {"N1CALLAB-1>APRS:>x", R::kAccepted, R::kCall, "10 characters with the SSID"},
      {"N1CALL-ABC>APRS:>x", R::kCall, R::kCall, "SSID of 3"},
      {"N1CALL>APZ1234567:>x", R::kAccepted, R::kCall, "10-character destination"},
      {"N1CALL>APRS,WIDE1-1,ABCDEFGHIJ:>x", R::kAccepted, R::kCall, "10-character path entry"},
      {"N1CALL>APRS,WIDE1-1,:>x", R::kAccepted, R::kCall, "empty last path entry"},
      {"N1 CALL>APRS:>x", R::kCall, R::kSyntax, "space in the source"},
      {"N1CALL>APRS,WIDE\xe4"
       "1-1:>x",
       R::kSyntax, R::kSyntax, "high byte in a path entry"},
      {"N1CALL>APRS,nogate:>x", R::kSyntax, R::kCall, "nogate in lower case"},
      {"N1CALL>APRS,NoGate-1:>x", R::kSyntax, R::kCall, "NoGate"},
      {"rfonly>APRS:>x", R::kCall, R::kCall, "rfonly as the source"},
      {"N1CALL>rfOnly:>x", R::kSyntax, R::kCall, "rfOnly as the destination"},
      {"n1call>APRS:?APRS?", R::kCall, R::kQuery, "query from a lower-case call"},
      {"N1CALL>APRS,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8*,qAR,IGATE:>x", R::kCall, R::kAccepted,
       "10 path entries"},
      // A trace of the servers a line passed (qAI) adds their calls behind the gate's.
      {"N1CALL>APRS,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8*,qAI,IGATE,T1,T2,T3,T4,T5,T6,T7,T8,T9,T10:>x",
       R::kCall, R::kAccepted, "20 path entries"},
      {"N1CALL>APRS,D1,D2,D3,D4,D5,D6,D7,D8,D9,D10,D11,D12,D13,D14,D15,D16,D17,D18,D19,D20,D21:>x",
       R::kAccepted, R::kSyntax, "21 path entries"},
      {"N1GATE>APRS:}N1MOB>APRS,D1,D2,D3,D4,D5,D6,D7,D8,D9,D10,D11,D12,D13,D14,D15,D16,D17,D18,D19,D20,D21:>x",
       R::kAccepted, R::kSyntax, "21 path entries in the inner header"},
      {"N1GATE>APRS:}N1CALLABCD>APRS:>x", R::kAccepted, R::kCall, "10-character inner source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFresh(c.line, Form::kRadio), c.radio);
    EXPECT_EQ(CheckFresh(c.line, Form::kTcp), c.tcp);
  }
}

// The line is cut at its first CR or LF, whichever comes first, and then ended with CR LF, so
// "a\rb\nc" becomes "a\r\n" and a line that already ends in CR LF does not get a second one. The
// radio form puts the q-construct right before the colon that closes the innermost header.
TEST_F(FrameCheckTest, AcceptedLinesAreEndedAndMarked) {
  struct Case {
    const char* line;
    Form form;
    const char* want;
  };
  const Case cases[] = {
      {"N0CALL-7>APRS,WIDE1-1:>Test", Form::kRadio,
       "N0CALL-7>APRS,WIDE1-1,qAR,MYCALL-10:>Test\r\n"},
      {"N0CALL-7>APRS,WIDE1-1:>Test", Form::kTcp, "N0CALL-7>APRS,WIDE1-1:>Test\r\n"},
      {"N0CALL>APRS:>a\rb\nc", Form::kRadio, "N0CALL>APRS,qAR,MYCALL-10:>a\r\n"},
      {"N0CALL>APRS:>a\nb", Form::kTcp, "N0CALL>APRS:>a\r\n"},
      {"N0CALL>APRS:>a\r\n", Form::kTcp, "N0CALL>APRS:>a\r\n"},
      {"N0CALL>APRS:\r", Form::kTcp, "N0CALL>APRS:\r\n"},
      {"N0CALL>APRS:", Form::kRadio, "N0CALL>APRS,qAR,MYCALL-10:\r\n"},
      // The q construct marks the inner packet, which is what a gateway passes on.
      {"N0CALL>APRS:}N0CALL-9>APRS,WIDE1:>Hi", Form::kRadio,
       "N0CALL>APRS:}N0CALL-9>APRS,WIDE1,qAR,MYCALL-10:>Hi\r\n"},
      {"N0CALL>APRS:}N0CALL-9>APRS,TCPIP,N0CALL*:>Hi", Form::kTcp,
       "N0CALL>APRS:}N0CALL-9>APRS,TCPIP,N0CALL*:>Hi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Several rows carry the same packet with a different form or line end, and without clearing
    // the later ones would be refused as duplicates.
    ClearDupeFilter();
    Line line(c.line);
    ASSERT_EQ(Check(line, c.form), FrameResult::kAccepted);
    EXPECT_EQ(line.Text(), c.want);
  }
}

// A third-party frame heard on the radio, most often one that a digipeater or an HF gateway
// relays, is gated as the packet it carries; one that came from the internet (TCPIP or TCPXX in
// its inner path, or a q construct) must not go back and is refused whole.
TEST_F(FrameCheckTest, ThirdPartyRadioFramesAreGatedAsTheirInnerPacket) {
  struct Case {
    const char* line;
    FrameResult want;
    // Null in the rows that are refused; the loop takes it as the sign to compare the untouched
    // buffer instead.
    const char* gated;   // the line after CutToInnermostPacket
    const char* source;  // the call info names: the inner packet's
  };
  using R = FrameResult;
  const Case cases[] = {
      {"N1DIGI-1>APNU19,WIDE2-1:}N1MOB-7>APRS,WIDE1*,N1DIGI-1*:!4903.50N/07201.75W>mobile",
       R::kAccepted, "N1MOB-7>APRS,WIDE1*,N1DIGI-1*,qAR,MYCALL-10:!4903.50N/07201.75W>mobile\r\n",
       "N1MOB-7"},
      {"K1HF-10>APRX29,WIDE1-1*:}W1ABC-3>APOT30,K1HF-10*:>heard on 30 m", R::kAccepted,
       "W1ABC-3>APOT30,K1HF-10*,qAR,MYCALL-10:>heard on 30 m\r\n", "W1ABC-3"},
      {"N1DIGI>APRS:}N2DIGI>APRS:}N1MOB>APRS:>twice wrapped\rtail", R::kAccepted,
       "N1MOB>APRS,qAR,MYCALL-10:>twice wrapped\r\n", "N1MOB"},
      {"N1GATE-10>APRX29,WIDE2-1:}W1ABC-9>APDR16,TCPIP,N1GATE-10*::N0CALL   :hello{01", R::kCall,
       nullptr, nullptr},
      {"N1GATE-10>APRX29:}W1ABC-9>APRS,TCPXX*,N1GATE-10*:>from the weather network", R::kCall,
       nullptr, nullptr},
      {"N1GATE-10>APRX29:}W1ABC-9>APRS,qAC,T2TEST:>with a q construct", R::kCall, nullptr, nullptr},
      {"N1DIGI>APRS:}W1ABC-9>APRS,NOGATE:>not to be gated", R::kCall, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearDupeFilter();
    Line line(c.line);
    // Copied before the check, since Check rewrites an accepted line in place.
    const Line before = line;
    ASSERT_EQ(Check(line, Form::kRadio), c.want);
    if (c.gated == nullptr) {
      // Compares the whole array and not just the text, so the bytes behind the NUL must be
      // unchanged too.
      EXPECT_EQ(std::memcmp(line.bytes, before.bytes, kLineSize), 0);
      continue;
    }
    const std::string text = c.line;
    // packetStart is the index right behind the last "}". In the first row the outer header takes
    // indexes 0 to 23 and the "}" is at 24, so it is 25. The index is taken from the row's own
    // text, and the q-construct, written further back, does not shift it. A new row must not have
    // a "}" in its innermost information field, or rfind would find that one.
    EXPECT_EQ(info.packetStart, text.rfind('}') + 1);
    CutToInnermostPacket(line.bytes, info);
    EXPECT_EQ(line.Text(), c.gated);
    // The cut moves the packet to the front of the buffer and brings info in step with it, so
    // packetStart has to be 0 afterwards.
    EXPECT_EQ(info.packetStart, 0u);
    EXPECT_STREQ(info.srcCall, c.source);
  }
  // A line without an inner packet is left as it is.
  Line plain("N0CALL-7>APRS:>Test");
  ASSERT_EQ(Check(plain, Form::kRadio), FrameResult::kAccepted);
  CutToInnermostPacket(plain.bytes, info);
  EXPECT_EQ(plain.Text(), "N0CALL-7>APRS,qAR,MYCALL-10:>Test\r\n");
}

TEST_F(FrameCheckTest, QConstructWritesNothingPastTheLine) {
  // The worked example: the q-construct, CR LF and NUL, and behind them the untouched bytes.
  Line line("N0CALL-7>APRS,WIDE1-1:>Test");
  ASSERT_EQ(Check(line, Form::kRadio), FrameResult::kAccepted);
  const char want[] = "N0CALL-7>APRS,WIDE1-1,qAR,MYCALL-10:>Test\r\n";
  // sizeof want counts the NUL, so the terminator is compared as well: 27 characters of line, 14
  // of q-construct, 2 of CR LF and the NUL make 44 bytes. The loop below starts at index 44, the
  // first byte that must still hold the sentinel.
  ASSERT_EQ(std::memcmp(line.bytes, want, sizeof want), 0);
  for (std::size_t i = sizeof want; i < kLineSize; ++i) ASSERT_EQ(line.bytes[i], kSentinel) << i;

  // The longest line that is accepted fills the array up to its last byte but one.
  Line longest(LineOfLength(352));
  ASSERT_EQ(Check(longest, Form::kRadio), FrameResult::kAccepted);
  EXPECT_EQ(longest.Text().size(), 352u + 14 + 2);
  // The 26 characters are the 11 of "N0CALL>APRS", the 14 of the q-construct and the colon, which
  // shows that the padding was moved back and not overwritten.
  EXPECT_EQ(longest.Text().substr(0, 26), "N0CALL>APRS,qAR,MYCALL-10:");
  EXPECT_EQ(longest.Text().substr(352 + 14), "\r\n");
  EXPECT_EQ(longest.bytes[kLineSize - 1], kSentinel);
}

TEST_F(FrameCheckTest, ArrayWithoutNulIsTooLong) {
  // With no NUL anywhere in the array, the search for the end of the line must stop at kLineSize
  // and not run on behind it. The array is then compared in full, as a line that is too long must
  // not be altered.
  char full[kLineSize];
  std::memset(full, 'A', sizeof full);
  EXPECT_EQ(CheckFrame(full, "", FrameForm::kTcp, server.pathWords, info, &server.dupes,
                       server.now),
            FrameResult::kLength);
  for (char c : full) ASSERT_EQ(c, 'A');
}

TEST_F(FrameCheckTest, InfoIsFilledFromTheInnermostHeader) {
  Line plain("N0CALL-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test");
  ASSERT_EQ(Check(plain, Form::kRadio), FrameResult::kAccepted);
  EXPECT_STREQ(info.srcCall, "N0CALL-7");
  EXPECT_EQ(info.dataType, '!');
  // Positions are in radians with west positive: 49 degrees 03.50 minutes is 49.0583 degrees or
  // 0.85623, and 72 degrees 01.75 minutes west is 72.0292 degrees or 1.25715. The eastern position
  // further down therefore has the same figure with a minus sign.
  EXPECT_NEAR(info.position.latitude, 0.85623, 1e-4);
  EXPECT_NEAR(info.position.longitude, 1.25715, 1e-4);

  // A third-party frame: call, type and position all belong to the frame inside.
  Line inner("GATE1>APRS,TCPIP*:}N0CALL-9>APRS,TCPIP,GATE1*:=4903.50N/07201.75E-Hi");
  ASSERT_EQ(Check(inner, Form::kTcp), FrameResult::kAccepted);
  EXPECT_STREQ(info.srcCall, "N0CALL-9");
  EXPECT_EQ(info.dataType, '=');
  EXPECT_NEAR(info.position.longitude, -1.25715, 1e-4);

  // A long source call, which only the radio grammar admits, is kept to its first 9 characters.
  Line longCall("N0CALLABCDEF-12>APRS:>x");
  ASSERT_EQ(Check(longCall, Form::kRadio), FrameResult::kAccepted);
  EXPECT_STREQ(info.srcCall, "N0CALLABC");
  // The frame before this one left a position in info, so this also shows that an accepted line
  // without a position clears the old one.
  EXPECT_FALSE(PositionIsSet(info.position));
}

// The information field ends where the line ends, whatever the line end: a compressed position
// one character short has no position with LF, CR LF or CR alone behind it, and a whole one has
// its position with each of them.
TEST_F(FrameCheckTest, PositionEndsWhereTheLineEnds) {
  struct Case {
    std::string line;
    Form form;
    bool position;
  };
  // The whole position has 13 characters behind the "!", the short one 12. If the CR or LF were
  // counted as part of the field, it would stand in for the missing thirteenth character and a
  // position would be reported that was not sent.
  const Case cases[] = {
      {"N9TSTB>APRS,qAR,IG1GW:!/5L!!<*e7>7P", Form::kTcp, false},
      {"N9TSTB>APRS:!/5L!!<*e7>7P", Form::kRadio, false},
      {"N9TSTB>APRS,qAR,IG1GW:!/5L!!<*e7>7P[", Form::kTcp, true},
      {"N9TSTB>APRS:!/5L!!<*e7>7P[", Form::kRadio, true},
  };
  struct LineEnd {
    std::string bytes;
    const char* name;
  };
  const LineEnd ends[] = {{"", "none"}, {"\n", "LF"}, {"\r\n", "CR LF"}, {"\r", "CR"}};
  for (const Case& c : cases) {
    for (const LineEnd& end : ends) {
      SCOPED_TRACE(c.line + " with " + end.name);
      // The line end is the sole difference between the inner rounds, so the filter has to be
      // emptied for each, which CheckFresh does.
      ASSERT_EQ(CheckFresh(c.line + end.bytes, c.form), FrameResult::kAccepted);
      EXPECT_EQ(PositionIsSet(info.position), c.position);
      if (c.position) {
        EXPECT_NEAR(info.position.latitude, 0.86394, 1e-4);   // 49.5 N
        EXPECT_NEAR(info.position.longitude, 1.26973, 1e-4);  // 72.75 W
      }
    }
  }
}

TEST_F(FrameCheckTest, RefusedLineIsUnchangedAndHasNoPosition) {
  struct Case {
    const char* line;
    Form form;
    FrameResult want;
  };
  const char* position = "N0CALL>APRS:!4903.50N/07201.75W-";
  const Case cases[] = {
      {"N0CALL>APRS*:!4903.50N/07201.75W-", Form::kTcp, FrameResult::kSyntax},
      {"N0CALL>APRS,TCPIP*:!4903.50N/07201.75W-", Form::kRadio, FrameResult::kCall},
      {"N0CALL>APRS:}N0CALL>APRS*:!4903.50N/07201.75W-", Form::kTcp, FrameResult::kSyntax},
      {position, Form::kTcp, FrameResult::kDuplicate},  // the second copy of the line
      {position, Form::kRadio, FrameResult::kDuplicate},
  };
  // This accepted copy is what makes the last two rows duplicates, so the filter must not be
  // cleared in the loop. The radio row shows that a line first seen on TCP is a duplicate on the
  // radio side too.
  Line first(position);
  ASSERT_EQ(Check(first, Form::kTcp), FrameResult::kAccepted);
  ASSERT_TRUE(PositionIsSet(info.position));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line line(c.line);
    Line before = line;
    // A position is planted before each check, so that its absence afterwards proves the refusal
    // cleared it and did not merely leave an empty one alone.
    info.position = Position{1.0f, 1.0f};
    EXPECT_EQ(Check(line, c.form), c.want);
    EXPECT_EQ(std::memcmp(line.bytes, before.bytes, kLineSize), 0);
    EXPECT_FALSE(PositionIsSet(info.position));
  }
}

TEST_F(FrameCheckTest, SkippedDuplicateCheckNeitherRefusesNorRecords) {
  const char* text = "N0CALL>APRS:!4903.50N/07201.75W-";
  // The second round would be refused if the first had been recorded; the empty filter behind the
  // loop confirms that nothing was stored.
  for (int i = 0; i < 2; ++i) {
    Line line(text);
    ASSERT_EQ(Check(line, Form::kRadio, nullptr), FrameResult::kAccepted);
    EXPECT_EQ(line.Text(), "N0CALL>APRS,qAR,MYCALL-10:!4903.50N/07201.75W-\r\n");
    EXPECT_TRUE(PositionIsSet(info.position));
  }
  ASSERT_TRUE(DupeFilterEmpty());

  // The order matters: the first check records the line and the second proves that the filter now
  // refuses it. Only then does the acceptance with nullptr show that the filter was passed over.
  Line recorded(text);
  ASSERT_EQ(Check(recorded, Form::kTcp), FrameResult::kAccepted);
  Line again(text);
  EXPECT_EQ(Check(again, Form::kTcp), FrameResult::kDuplicate);
  Line skipped(text);
  EXPECT_EQ(Check(skipped, Form::kTcp, nullptr), FrameResult::kAccepted);
}

// The words refused are those given, in the places the form refuses: the radio form the first
// five, the TCP form the first two. The start-up's words come from FillPathWords.
TEST_F(FrameCheckTest, TheWordsGivenAreTheOnesRefused) {
  PathWords own{};
  const char* words[kPathWordCount] = {"AAA", "BBB", "CCC", "", "", ""};
  for (std::size_t i = 0; i < kPathWordCount; ++i) {
    TextAssign(own[i], std::span<const char>(words[i], std::strlen(words[i]) + 1));
  }
  struct Case {
    const char* line;
    Form form;
    FrameResult want;
  };
  using R = FrameResult;
  const Case cases[] = {
      {"N0CALL>APRS,BBB:>a", Form::kTcp, R::kCall},
      {"N0CALL>APRS,bbb:>a", Form::kTcp, R::kCall},  // the TCP form in either letter case
      {"N0CALL>APRS,CCC:>a", Form::kTcp, R::kAccepted},
      {"N0CALL>APRS,CCC:>a", Form::kRadio, R::kCall},
      {"N0CALL>APRS,NOGATE:>a", Form::kTcp, R::kAccepted},  // the state's words take no part
      {"N0CALL>APRS,TCPIP:>a", Form::kRadio, R::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line line(c.line);
    const std::span<const char> q = c.form == Form::kRadio ? CText(kRadioQ) : CText("");
    // The filter is left out with nullptr, so the result depends on the words and the form alone.
    // The words come from own, which is why NOGATE and TCPIP pass here although server.pathWords
    // still lists them.
    EXPECT_EQ(CheckFrame(line.bytes, q, c.form, own, info, nullptr, server.now), c.want);
  }
  PathWords filled{};
  FillPathWords(filled);
  // Ties the words written out in SetPathWords to those FillPathWords supplies; a change to one
  // list without the other fails here.
  for (std::size_t i = 0; i < kPathWordCount; ++i) EXPECT_STREQ(filled[i], server.pathWords[i]);
}

// On success p stands on the first character that is not part of the entry, and callEnd behind the
// base call, before the hyphen: "N0CALL-15>" gives 9 and 6. A "*" is consumed in a path entry but
// not in a destination, so "APRS-2*," ends at 7 in the one place and at 6 in the other.
TEST_F(FrameCheckTest, CheckCallReportsEndAndCallEnd) {
  struct Case {
    const char* text;
    CallPlace place;
    Form form;
    bool ok;
    std::size_t end;
    std::size_t callEnd;
  };
  using P = CallPlace;
  const Case cases[] = {
      {"N0CALL-15>", P::kSource, Form::kRadio, true, 9, 6},
      {"N0CALL-1>", P::kSource, Form::kRadio, true, 8, 6},
      {"APRS-2*,", P::kPath, Form::kRadio, true, 7, 4},
      {"APRS-2*,", P::kDestination, Form::kRadio, true, 6, 4},
      {"qAR,", P::kPath, Form::kTcp, true, 3, 3},
      {"qAR,", P::kSource, Form::kRadio, false, 0, 0},  // no q construct, and q is a path word
      {",", P::kPath, Form::kRadio, true, 0, 0},        // the radio grammar takes an empty call
      {",", P::kPath, Form::kTcp, false, 0, 0},
      {"WIDE-x", P::kPath, Form::kRadio, false, 0, 0},
      {"WIDE-x,", P::kPath, Form::kTcp, true, 6, 4},
      {"n1call-20>", P::kSource, Form::kTcp, true, 9, 6},
      {"N1CALL-20*,", P::kPath, Form::kTcp, true, 10, 6},  // the "*" is no part of the call
      {"N1CALLA-20>", P::kSource, Form::kTcp, false, 0, 0},
      {"N1CALL-ABC>", P::kSource, Form::kTcp, false, 0, 0},
      {"N1CALL->", P::kSource, Form::kTcp, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t p = 0;
    std::size_t callEnd = 0;
    std::span<const char> text(c.text, std::strlen(c.text) + 1);
    ASSERT_EQ(CheckCall(text, p, c.place, c.form, server.pathWords, callEnd), c.ok);
    // The two indexes are compared for accepted calls alone; the zeros in the refused rows are
    // fillers and promise nothing about p or callEnd after a refusal.
    if (c.ok) {
      EXPECT_EQ(p, c.end);
      EXPECT_EQ(callEnd, c.callEnd);
    }
  }
}

// The tags are all four characters wide, blanks included. A value outside the enumeration gets the
// same blank tag as kComment, so a caller has a string to print for it as well.
TEST(FrameResultTagTest, EveryRefusalHasItsTag) {
  EXPECT_STREQ(TagOf(FrameResult::kSyntax), "syn:");
  EXPECT_STREQ(TagOf(FrameResult::kLength), "len:");
  EXPECT_STREQ(TagOf(FrameResult::kCall), "cal:");
  EXPECT_STREQ(TagOf(FrameResult::kQuery), "msg:");
  EXPECT_STREQ(TagOf(FrameResult::kDuplicate), "dup:");
  EXPECT_STREQ(TagOf(FrameResult::kComment), "   :");
  EXPECT_STREQ(TagOf(static_cast<FrameResult>(-99)), "   :");
}

// Plain TEST, as the mapping needs no server state. The suite needs a name other than
// FrameCheckTest because GoogleTest does not allow TEST and TEST_F to share one. A new FrameResult
// needs a row here, since the table does not notice a missing one.
TEST(FrameCheck, EveryResultHasItsTrafficCounter) {
  struct Case {
    FrameResult result;
    Traffic counter;
  };
  const Case cases[] = {
      {FrameResult::kAccepted, Traffic::kRadioAccepted},
      {FrameResult::kSyntax, Traffic::kRadioSyntax},
      {FrameResult::kLength, Traffic::kRadioLength},
      {FrameResult::kCall, Traffic::kRadioCall},
      {FrameResult::kQuery, Traffic::kRadioQuery},
      {FrameResult::kDuplicate, Traffic::kRadioDuplicate},
      {FrameResult::kComment, Traffic::kRadioComment},
  };
  for (const Case& c : cases) EXPECT_EQ(RadioTraffic(c.result), c.counter);
}

}  // namespace
