/*
 * Checks the decision whether a line from the internet side may be transmitted on a radio port,
 * and the frame text it would be sent as. Each row replays earlier events into a fresh port state,
 * then decides one line at a given second and compares the result. The state carries what was
 * heard, seen over TCP and sent, so the order and times of the events matter as much as the line
 * itself. Further tests cover the kind given to a line, the table of result names, eviction from
 * the heard table and the validation of settings.
 */
#include "frames/tx_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace {

// Times are unsigned seconds, and one row places an event at kT - 10, so this must stay well above
// zero.
constexpr uint32_t kT = 1000000;  // the interval clock when the addressee is heard
// The expected frames and the own-line rows spell this call out, so a change here has to be made
// in those strings too. One row writes it as k9gw-10 to check that its own uploads are recognised
// in either case.
constexpr char kCall[] = "K9GW-10";

// What happens on the port before the line is decided: a radio frame heard, a TCP line seen, or
// a line gated (decided, and noted as sent; it must be sent).
struct Event {
  enum Kind { kRadio, kTcp, kGate } kind;
  uint32_t at;
  std::string line;
};
Event Radio(uint32_t at, std::string line) { return {Event::kRadio, at, std::move(line)}; }
Event Tcp(uint32_t at, std::string line) { return {Event::kTcp, at, std::move(line)}; }
Event Gate(uint32_t at, std::string line) { return {Event::kGate, at, std::move(line)}; }

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A line that fails
// to split is reported with its text, and the test goes on with whatever the record holds.
GateLine Split(const std::string& text) {
  GateLine line{};
  EXPECT_TRUE(SplitGateLine({text.data(), text.size()}, line)) << text;
  return line;
}

// One port with its settings and the latest decision. The port state builds up over the calls, so
// a row that must not see another row's traffic needs its own Fixture.
struct Fixture {
  std::unique_ptr<TxPortState> port = std::make_unique<TxPortState>();
  GateSettings settings = DefaultGateSettings(kCall);
  std::unique_ptr<GateDecision> decision = std::make_unique<GateDecision>();
  // The path is fixed here because the expected frames carry WIDE1-1 in their outer header.
  Fixture() { TextAssign(settings.path, "WIDE1-1"); }

  // Decides without noting the line as sent, so calling this leaves out the step that would count
  // towards the rate limits or open the way for a courtesy position. The full decision stays in
  // the member for the caller to look at.
  GateResult Decide(const std::string& text, uint32_t at) {
    const GateLine line = Split(text);
    // The filler makes a field that DecideGate leaves unset stand out, where zeros or the previous
    // decision could pass for a right answer. It also gives the check for the closing NUL its
    // force, as 0x55 is not zero.
    std::memset(decision.get(), 0x55, sizeof *decision);
    DecideGate(line, *port, settings, at, *decision);
    return decision->result;
  }
  // Replays one event at its own time. Events have to be run oldest first, since the decisions
  // depend on ages measured against these times.
  void Run(const Event& event) {
    const GateLine line = Split(event.line);
    switch (event.kind) {
      case Event::kRadio:
        NoteTxRadioFrame(*port, line, settings, event.at);
        break;
      case Event::kTcp:
        NoteTxTcpLine(*port, line, event.at);
        break;
      case Event::kGate:
        // A gated line must itself pass every check at its time, or the row's history is not what
        // it claims to be. The tags are compared instead of the enum values so that a failure
        // prints readable names.
        EXPECT_STREQ(NameOf(Decide(event.line, event.at)).tag, NameOf(GateResult::kSent).tag)
            << event.line;
        // Must follow Decide, which fills the decision that is passed on here.
        NoteTxSent(*port, line, *decision, event.at);
        break;
    }
  }
};

// The path is empty, so this counts as direct. Rows about distance, age or SSID put their own
// variant in its place.
const std::string kHeard = "N0ABC-7>APRS:>on the air";  // the addressee, heard directly
// The addressee field is nine characters wide, so N0ABC-7 is padded with two spaces. With the
// padding missing the line is no longer taken as a message to a station.
const std::string kMessage = "K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0ABC-7  :hello{01";
// The wrapped form of kMessage: the server's own header, then a brace, the original source and
// destination, and TCPIP with the server's starred call in place of the old path. The information
// part follows byte for byte.
const std::string kFrame = "K9GW-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K9GW-10*::N0ABC-7  :hello{01";
// Goes out only as a courtesy: a message from the same source must have been sent less than 30
// minutes before, and one position uses that up. Thus 1799 seconds after the message it is sent
// and at 1800 it is kNotMessage, the same result as with no message before.
const std::string kPosition = "K1XYZ>APRS,TCPIP*,qAC,T2TEST:!4903.50N/07201.75W-courtesy";

// Source, path and addressee stay those of kMessage, so rows using this differ from it in the
// message text alone.
std::string MessageWithText(const std::string& text) {
  return "K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0ABC-7  :" + text;
}

// count messages, one every step seconds from start on.
std::vector<Event> Messages(uint32_t start, uint32_t step, int count) {
  // The addressee is heard first, at start, since without it no message would pass. The limits for
  // messages are 18 a minute and 30 in five minutes. Messages(kT, 10, 30) sends from kT to kT +
  // 290: at kT + 299 all 30 still count and the next is refused, while at kT + 300 the first has
  // dropped out and there is room for one.
  std::vector<Event> events{Radio(start, kHeard)};
  for (int i = 0; i < count; ++i) {
    // A step of 0 puts all messages into the same second, which lets the whole minute's count run
    // out at once at start + 60.
    events.push_back(Gate(start + step * i, MessageWithText("m" + std::to_string(i))));
  }
  return events;
}
// Appends without sorting, so the added events must not be earlier than those already there.
std::vector<Event> Plus(std::vector<Event> events, std::vector<Event> more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

struct Case {
  const char* name;
  // Run in this order before the line is decided; an empty list means a port that has heard
  // nothing.
  std::vector<Event> before;
  std::string line;
  uint32_t at;
  GateResult want;
  std::string frame;  // the frame text expected; empty: not looked at
};

// The time limits are tested on both sides, and each ends exactly at its full length. An addressee
// heard 3599 seconds ago still serves and at 3600 is stale; a copy heard 29 seconds ago makes a
// duplicate and at 30 does not; a sender heard directly 59 seconds ago blocks its message and at
// 60 no longer does.
TEST(TxGate, Decisions) {
  // The wrapping inside the frame, from the brace to the colon before the information, takes 27
  // bytes for this source and destination: 27 + 11 + 218 = 256, the longest allowed. The outer
  // header is not counted. One x more gives 257 and kTooLong.
  const std::string info229(218, 'x');  // ":N0ABC-7  :" and 218 bytes: 256 wrapped
  // Hops are the path entries up to the star, without a WIDEn that has no count left or a count of
  // 0. So DIGI1,WIDE1,DIGI2,WIDE2* is two hops and passes, while D1,D2,WIDE2-1* is three and too
  // far. A third-party frame does not make its inner source heard, but its inner line does count
  // for the duplicate check, unless the frame is the server's own. A digipeated sender still gets
  // its message sent, but not a courtesy position.
  const Case cases[] = {
      // What goes, and the frame it goes as.
      {"message", {Radio(kT, kHeard)}, kMessage, kT + 60, GateResult::kSent, kFrame},
      {"ack",
       {Radio(kT, kHeard)},
       MessageWithText("ack01"),
       kT + 60,
       GateResult::kSent,
       "K9GW-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K9GW-10*::N0ABC-7  :ack01"},
      {"letter SSID source kept whole",
       {Radio(kT, kHeard)},
       "WHO-IS>APJIW4,TCPIP*,qAC,T2TEST::N0ABC-7  :long source{07",
       kT + 60,
       GateResult::kSent,
       "K9GW-10>APZTRV,WIDE1-1:}WHO-IS>APJIW4,TCPIP,K9GW-10*::N0ABC-7  :long source{07"},
      {"information bytes as they are",
       {Radio(kT, kHeard)},
       MessageWithText(" \xe4 x  "),
       kT + 60,
       GateResult::kSent,
       "K9GW-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K9GW-10*::N0ABC-7  : \xe4 x  "},
      {"from a local client of this server",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,TCPIP*,qAC,K9GW-10::N0ABC-7  :hello{01",
       kT + 60,
       GateResult::kSent,
       kFrame},
      {"from a radio elsewhere",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,WIDE2*,qAR,W2IG::N0ABC-7  :hi",
       kT + 60,
       GateResult::kSent,
       ""},
      // The addressee: heard, exactly, recently, near.
      {"addressee never heard", {}, kMessage, kT + 60, GateResult::kNotHeard, kFrame},
      {"other SSID heard", {Radio(kT, "N0ABC-8>APRS:>x")}, kMessage, kT, GateResult::kNotHeard, ""},
      {"no SSID heard", {Radio(kT, "N0ABC>APRS:>x")}, kMessage, kT, GateResult::kNotHeard, ""},
      {"heard inside a third-party frame only",
       {Radio(kT, "W2IG>APRS:}N0ABC-7>APRS,TCPIP,W2IG*:>x")},
       kMessage,
       kT + 60,
       GateResult::kNotHeard,
       ""},
      {"heard 59 min ago", {Radio(kT, kHeard)}, kMessage, kT + 59 * 60, GateResult::kSent, ""},
      {"heard 60 min less 1 s ago",
       {Radio(kT, kHeard)},
       kMessage,
       kT + 3599,
       GateResult::kSent,
       ""},
      {"heard 60 min ago", {Radio(kT, kHeard)}, kMessage, kT + 3600, GateResult::kStale, ""},
      {"two hops",
       {Radio(kT, "N0ABC-7>APRS,DIGI1,DIGI2*:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"three hops",
       {Radio(kT, "N0ABC-7>APRS,DIGI1,DIGI2,DIGI3*:>x")},
       kMessage,
       kT + 60,
       GateResult::kTooFar,
       ""},
      {"spent WIDEn-0 not counted",
       {Radio(kT, "N0ABC-7>APRS,DIGI1,WIDE1,DIGI2,WIDE2*:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"spent WIDEn-0 written with -0",
       {Radio(kT, "N0ABC-7>APRS,DIGI1,WIDE1-0,DIGI2,WIDE2-0*,qAR,K9GW-10:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"WIDEn-N not yet used not counted",
       {Radio(kT, "N0ABC-7>APRS,D1,D2*,WIDE2-1:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"a used WIDE2-1 counts",
       {Radio(kT, "N0ABC-7>APRS,D1,D2,WIDE2-1*:>x")},
       kMessage,
       kT + 60,
       GateResult::kTooFar,
       ""},
      {"copies of one frame: the direct one counts",
       {Radio(kT, kHeard), Radio(kT + 2, "N0ABC-7>APRS,D1,D2,D3*:>on the air")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"a later frame from far",
       {Radio(kT, kHeard), Radio(kT + 2, "N0ABC-7>APRS,D1,D2,D3*:>new")},
       kMessage,
       kT + 60,
       GateResult::kTooFar,
       ""},
      {"addressee on APRS-IS since",
       {Radio(kT, kHeard), Tcp(kT + 10, "N0ABC-7>APRS,TCPIP*,qAC,T2X:>x")},
       kMessage,
       kT + 60,
       GateResult::kAddresseeOnAprsIs,
       kFrame},
      {"addressee on APRS-IS before",
       {Tcp(kT - 10, "N0ABC-7>APRS,TCPIP*,qAC,T2X:>x"), Radio(kT, kHeard)},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"addressee gated by another gateway",
       {Radio(kT, kHeard), Tcp(kT + 10, "N0ABC-7>APRS,TCPIP*,qAR,W2IG:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"addressee on APRS-IS unverified",
       {Radio(kT, kHeard), Tcp(kT + 10, "N0ABC-7>APRS,TCPXX*,qAX,T2X:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      // The sender on the radio.
      {"sender heard directly 59 s ago",
       {Radio(kT, kHeard), Radio(kT + 1, "K1XYZ>APRS:>x")},
       kMessage,
       kT + 60,
       GateResult::kSenderOnRadio,
       ""},
      {"sender heard directly 60 s ago",
       {Radio(kT, kHeard), Radio(kT, "K1XYZ>APRS:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"sender heard through a digipeater",
       {Radio(kT, kHeard), Radio(kT + 50, "K1XYZ>APRS,D1*:>x")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      // Never gated.
      {"TCPXX",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,TCPXX*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kForbiddenPath,
       ""},
      {"NOGATE",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,NOGATE,qAR,W2IG::N0ABC-7  :x",
       kT + 60,
       GateResult::kForbiddenPath,
       ""},
      {"RFONLY as destination",
       {Radio(kT, kHeard)},
       "K1XYZ>RFONLY,TCPIP*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kForbiddenPath,
       ""},
      {"qAX",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,TCPIP*,qAX,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kForbiddenPath,
       ""},
      {"third party",
       {Radio(kT, kHeard)},
       "W2IG>APRS,TCPIP*,qAC,T2X:}K1XYZ>APRS,TCPIP,W2IG*::N0ABC-7  :x",
       kT + 60,
       GateResult::kThirdParty,
       ""},
      {"own call as source",
       {Radio(kT, kHeard)},
       "K9GW-10>APRS,TCPIP*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kOwnLine,
       ""},
      {"own radio upload come back",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,qAR,K9GW-10::N0ABC-7  :x",
       kT + 60,
       GateResult::kOwnLine,
       ""},
      {"own unverified upload come back",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,qAO,k9gw-10::N0ABC-7  :x",
       kT + 60,
       GateResult::kOwnLine,
       ""},
      {"256 bytes wrapped",
       {Radio(kT, kHeard)},
       MessageWithText(info229),
       kT + 60,
       GateResult::kSent,
       ""},
      {"257 bytes wrapped",
       {Radio(kT, kHeard)},
       MessageWithText(info229 + "x"),
       kT + 60,
       GateResult::kTooLong,
       ""},
      // Duplicates.
      {"heard on the port 29 s ago",
       {Radio(kT, kHeard), Radio(kT + 31, "K1XYZ>APRS,D1*::N0ABC-7  :hello{01")},
       kMessage,
       kT + 60,
       GateResult::kDuplicate,
       ""},
      {"heard on the port 30 s ago",
       {Radio(kT, kHeard), Radio(kT + 30, "K1XYZ>APRS,D1*::N0ABC-7  :hello{01")},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"heard with trailing spaces",
       {Radio(kT, kHeard), Radio(kT + 50, "K1XYZ>APRS,D1*::N0ABC-7  :hello{01  ")},
       kMessage,
       kT + 60,
       GateResult::kDuplicate,
       ""},
      {"gated by another gateway just now",
       {Radio(kT, kHeard),
        Radio(kT + 50, "W2IG>APRS,WIDE1-1:}K1XYZ>APRS,TCPIP,W2IG*::N0ABC-7  :hello{01")},
       kMessage,
       kT + 60,
       GateResult::kDuplicate,
       ""},
      {"own frame heard back",
       {Radio(kT, kHeard), Radio(kT + 50, kFrame)},
       kMessage,
       kT + 60,
       GateResult::kSent,
       ""},
      {"retry of a message sent",
       {Radio(kT, kHeard), Gate(kT + 50, kMessage)},
       kMessage,
       kT + 60,
       GateResult::kSent,
       kFrame},
      // Only messages to stations.
      {"position without a message before",
       {Radio(kT, kHeard)},
       kPosition,
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"bulletin",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,TCPIP*,qAC,T2X::BLN1     :x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"weather service",
       {Radio(kT, "NWS-W>APRS:>x")},
       "K1XYZ>APRS,TCPIP*,qAC,T2X::NWS-W    :x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"telemetry names",
       {Radio(kT, kHeard)},
       MessageWithText("PARM.Volt"),
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"telemetry bits",
       {Radio(kT, kHeard)},
       MessageWithText("BITS.11111111"),
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"message to this server",
       {Radio(kT, "K9GW-10>APRS:>x")},
       "K1XYZ>APRS,TCPIP*,qAC,T2X::K9GW-10  :x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"addressee field not 9 characters",
       {Radio(kT, kHeard)},
       "K1XYZ>APRS,TCPIP*,qAC,T2X::N0ABC-7:x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"empty source",
       {Radio(kT, kHeard)},
       ">APRS,TCPIP*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"source of 10 characters",
       {Radio(kT, kHeard)},
       "K1XYZABCDE>APRS,TCPIP*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kNotMessage,
       ""},
      {"source of 9 characters",
       {Radio(kT, kHeard)},
       "K1XYZABCD>APRS,TCPIP*,qAC,T2X::N0ABC-7  :x",
       kT + 60,
       GateResult::kSent,
       ""},
      // The courtesy position.
      {"courtesy position",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       kPosition,
       kT + 100,
       GateResult::kSent,
       "K9GW-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K9GW-10*:!4903.50N/07201.75W-courtesy"},
      {"courtesy Mic-E position",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       "K1XYZ>T2SP0W,TCPIP*,qAC,T2X:`c51!f?>/]\"4W}=",
       kT + 100,
       GateResult::kSent,
       ""},
      {"courtesy position once",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage), Gate(kT + 100, kPosition)},
       "K1XYZ>APRS,TCPIP*,qAC,T2TEST:=4903.51N/07201.75W-moved",
       kT + 200,
       GateResult::kNotMessage,
       ""},
      {"courtesy position 30 min less 1 s after",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       kPosition,
       kT + 60 + 1799,
       GateResult::kSent,
       ""},
      {"courtesy position 30 min after",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       kPosition,
       kT + 60 + 1800,
       GateResult::kNotMessage,
       ""},
      {"courtesy status is no position",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       "K1XYZ>APRS,TCPIP*,qAC,T2TEST:>status",
       kT + 100,
       GateResult::kNotMessage,
       ""},
      {"courtesy position of another station",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage)},
       "W1AW>APRS,TCPIP*,qAC,T2TEST:!4903.50N/07201.75W-",
       kT + 100,
       GateResult::kNotMessage,
       ""},
      {"courtesy sender on the radio",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage), Radio(kT + 70, "K1XYZ>APRS,D1,D2,D3*:>x")},
       kPosition,
       kT + 100,
       GateResult::kSenderOnRadio,
       ""},
      {"courtesy position heard just now",
       {Radio(kT, kHeard), Gate(kT + 60, kMessage),
        Radio(kT + 90, "W2IG>APRS:}" + kPosition.substr(0, 5) +
                           ">APRS,TCPIP,W2IG*:" + kPosition.substr(kPosition.find(':') + 1))},
       kPosition,
       kT + 100,
       GateResult::kDuplicate,
       ""},
      // Rate limits: 6 a minute and 10 in five, messages three times that.
      {"18 messages in a minute", Messages(kT, 3, 17), MessageWithText("last"), kT + 59,
       GateResult::kSent, ""},
      {"19 messages in a minute", Messages(kT, 3, 18), MessageWithText("last"), kT + 59,
       GateResult::kRateLimit, ""},
      {"the minute over", Messages(kT, 0, 18), MessageWithText("last"), kT + 60, GateResult::kSent,
       ""},
      {"31 messages in five minutes", Messages(kT, 10, 30), MessageWithText("last"), kT + 299,
       GateResult::kRateLimit, ""},
      {"the five minutes over", Messages(kT, 10, 30), MessageWithText("last"), kT + 300,
       GateResult::kSent, ""},
      {"a position after 6 frames", Plus(Messages(kT, 1, 5), {Gate(kT + 10, kMessage)}), kPosition,
       kT + 20, GateResult::kRateLimit, ""},
      {"a position after 5 frames", Plus(Messages(kT, 1, 4), {Gate(kT + 10, kMessage)}), kPosition,
       kT + 20, GateResult::kSent, ""},
  };
  // Positions have the smaller limit of 6 frames a minute, and messages already sent count against
  // it. Five messages from kT to kT + 4 and one at kT + 10 leave no room at kT + 20; with four and
  // one, the position is the sixth frame and goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so neither sent frames nor heard stations carry over.
    Fixture f;
    for (const Event& event : c.before) f.Run(event);
    EXPECT_STREQ(NameOf(f.Decide(c.line, c.at)).tag, NameOf(c.want).tag);
    // A refusal can come with a frame as well: the rows for an addressee never heard, or since
    // seen on APRS-IS, expect the full text next to their refusal. The text must therefore be
    // built before those checks return.
    if (!c.frame.empty()) {
      EXPECT_EQ(std::string(f.decision->text, f.decision->textLength), c.frame);
      // The text is closed by a NUL that textLength leaves out, so the buffer needs one byte more
      // than the longest frame.
      EXPECT_EQ(f.decision->text[f.decision->textLength], 0);
    }
  }
}

// The kind tells the form of the line and not whether it may go. The first message is refused
// because nobody was heard, and the bulletin because it has no station as addressee, yet both are
// kMessageForm.
TEST(TxGate, KindOfLine) {
  struct Row {
    std::vector<Event> before;
    std::string line;
    GateKind want;
  };
  // The last two rows decide the same position: with no history it is kOther, and after a message
  // sent for its source it becomes kCourtesyPosition.
  const Row rows[] = {
      {{}, kMessage, GateKind::kMessageForm},
      {{}, "K1XYZ>APRS,TCPIP*,qAC,T2X::BLN1     :x", GateKind::kMessageForm},
      {{}, kPosition, GateKind::kOther},
      {{Radio(kT, kHeard), Gate(kT, kMessage)}, kPosition, GateKind::kCourtesyPosition},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Fixture f;
    for (const Event& event : row.before) f.Run(event);
    (void)f.Decide(row.line, kT + 60);
    // Read from the decision that the call before has filled; the result itself is left aside, as
    // these rows differ in it.
    EXPECT_EQ(f.decision->kind, row.want);
  }
}

// Row i must hold the result with value i, so that a result can index the table. Adding or moving
// a result without doing the same in the table fails here.
TEST(TxGate, ResultTableInOrder) {
  for (std::size_t i = 0; i < kGateResultCount; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kGateResultNames[i].result), i);
  }
}

// A full table gives up its oldest call, and every other call stays findable (the index is
// repaired around the removed one).
TEST(TxGate, HeardTableEvictsTheOldest) {
  Fixture f;
  // The bound is inclusive: kTxHeardCount + 1 different calls, one more than the table holds. They
  // come a second apart, which leaves no doubt that N0AB is the oldest.
  for (uint32_t i = 0; i <= kTxHeardCount; ++i) {
    f.Run(Radio(kT + i, "N" + std::to_string(i) + "AB>APRS:>x"));
  }
  // Exactly one, so room is made for the new call alone and not by clearing several entries.
  EXPECT_EQ(f.port->heard.evictions, 1u);
  EXPECT_EQ(FindTxHeard(*f.port, std::string_view("N0AB")), nullptr);
  // Starts at 1, as call 0 is the one pushed out. Looking up all the others catches an index chain
  // that was cut when that entry was removed.
  for (uint32_t i = 1; i <= kTxHeardCount; ++i) {
    const std::string call = "N" + std::to_string(i) + "AB";
    const TxHeard* heard = FindTxHeard(*f.port, std::span<const char>(call.data(), call.size()));
    // Has to be an ASSERT, because the entry is read right after it.
    ASSERT_NE(heard, nullptr) << call;
    // Every call has its own time, so a lookup that ends at another station's entry is noticed
    // too.
    EXPECT_EQ(heard->lastHeard, kT + i);
  }
}

TEST(TxGate, SettingsValid) {
  struct Row {
    const char* call;
    const char* path;
    bool want;
  };
  // The call needs upper case, at most six characters before the dash and an SSID below 16, and
  // the placeholders NOCALL and N0CALL are refused with or without an SSID. The path may be empty
  // or hold up to eight entries; a ninth, a used mark or a trailing comma makes it invalid.
  const Row rows[] = {
      {"K9GW-10", "", true},
      {"K9GW-10", "WIDE1-1,WIDE2-1", true},
      {"K9GW", "WIDE1-1", true},
      {"NOCALL", "", false},
      {"N0CALL-10", "", false},
      {"K9GW-16", "", false},
      {"k9gw", "", false},
      {"K9GWABC", "", false},
      {"K9GW", "WIDE1-1*", false},
      {"K9GW", "WIDE1-1,", false},
      {"K9GW", "A,B,C,D,E,F,G,H", true},
      {"K9GW", "A,B,C,D,E,F,G,H,I", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.call) + " " + row.path);
    GateSettings settings = DefaultGateSettings(CText(row.call));
    // Replaces the default path in every row, also with an empty one, so the outcome depends on
    // the row alone.
    TextAssign(settings.path, CText(row.path));
    EXPECT_EQ(GateSettingsValid(settings), row.want);
  }
}

}  // namespace
