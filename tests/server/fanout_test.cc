#include "server/fanout.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/traffic_series.h"
#include "frames/filter.h"
#include "frames/station_table.h"
#include "helpers/queued_output.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr float kDegree = 0.0174532924f;

class FanoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
  }
  void TearDown() override {
    ResetServerState();  // frees the records and closes their sockets
    ConsoleDiscard();
  }

  // A record at the head of the list on one end of a socket pair whose other end is closed, so
  // nothing queued can ever be sent.
  Link* AddLink(char kind, bool verified = true) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return nullptr;
    close(ends[1]);
    Link* link = new Link{};
    link->socket = ends[0];
    link->role = LinkRoleOf(kind);
    link->verified = verified;
    link->next = server.links;
    server.links = link;
    return link;
  }

  static std::string Queued(const Link* link) { return QueuedText(*link); }

  static FrameInfo Info(char dataType, Position position = {0.0f, 0.0f}) {
    FrameInfo info{};
    info.dataType = dataType;
    info.position = position;
    return info;
  }
};

constexpr char kLine[] = "N0CALL>APRS,qAR,MYCALL-10:>status\r\n";

TEST_F(FanoutTest, EveryLinkButTheSenderAndHttpGetsACopy) {
  Link* uplink = AddLink('G');
  server.gatewayCount = 1;
  server.uplink.phase = UplinkPhase::kLoggedIn;
  Link* a = AddLink('S');
  Link* b = AddLink('S', false);  // unverified clients receive too
  Link* http = AddLink('W');
  ASSERT_NE(http, nullptr);

  RouteFrame(kLine, a->socket, Info('>'));
  EXPECT_EQ(Queued(a), "");
  EXPECT_EQ(Queued(b), kLine);
  EXPECT_EQ(Queued(uplink), kLine);
  EXPECT_EQ(Queued(http), "");
  EXPECT_EQ(b->counts.txFrames, 1u);
  EXPECT_EQ(b->counts.txBytes, sizeof kLine - 1);

  RouteFrame(kLine, uplink->socket, Info('>'));
  EXPECT_EQ(Queued(a), kLine);
  EXPECT_EQ(Queued(b), std::string(kLine) + kLine);
  EXPECT_EQ(Queued(uplink), kLine);

  // A radio-side line: the UDP socket belongs to no link.
  RouteFrame(kLine, server.udp.socket, Info('>'));
  EXPECT_EQ(Queued(a), std::string(kLine) + kLine);
  EXPECT_EQ(Queued(uplink), std::string(kLine) + kLine);
  EXPECT_EQ(Queued(http), "");

  RouteFrame("", server.udp.socket, Info(0));
  EXPECT_EQ(a->counts.txFrames, 2u);
}

// An uplink closed earlier in the pass keeps its record (socket -1) until the write walk. A
// radio line, whose sender is -1 too, must not count as the uplink's own: it waits in the
// backlog for the next uplink.
TEST_F(FanoutTest, ARadioLineBesideAClosedUplinkRecordWaitsInTheBacklog) {
  Link* uplink = AddLink('G');
  server.gatewayCount = 1;
  Link* client = AddLink('S');
  ASSERT_NE(client, nullptr);
  close(uplink->socket);
  uplink->socket = -1;

  RouteFrame(kLine, -1, Info('>'));
  EXPECT_EQ(Queued(client), kLine);
  EXPECT_EQ(server.backlog.count, 1u);
}

TEST_F(FanoutTest, FiltersApplyExceptToMessages) {
  const Position near = {-11.1f * kDegree, 48.1f * kDegree};
  const Position far = {-20.0f * kDegree, 48.0f * kDegree};

  Link* mine = AddLink('S');
  FilterReport report{};
  ParseFilter(mine->filter, std::span<const char>("m/50", 4),
              report);  // own position not known yet
  Link* range = AddLink('S');
  ParseFilter(range->filter, std::span<const char>("r/48/11/25", 10), report);
  ASSERT_STREQ(mine->filter.text, "m/50");
  ASSERT_STREQ(range->filter.text, "r/48/11/25");

  struct Case {
    FrameInfo info;
    bool toMine;
    bool toRange;
    const char* name;
  };
  const Case cases[] = {
      {Info('>'), false, false, "status without a position"},
      {Info(':'), true, true, "message"},
      {Info(':', far), true, true, "message with a position far away"},
      {Info('!', near), false, true, "position near the centre"},
      {Info('!', far), false, false, "position far away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropQueued(*mine);
    DropQueued(*range);
    RouteFrame(kLine, -1, c.info);
    EXPECT_EQ(LinkHasOutput(mine), c.toMine);
    EXPECT_EQ(LinkHasOutput(range), c.toRange);
  }

  // Once the client's own position is known, its m filter lets nearby frames through.
  DropQueued(*mine);
  mine->position = {-11.0f * kDegree, 48.0f * kDegree};
  RouteFrame(kLine, -1, Info('!', near));
  EXPECT_EQ(Queued(mine), kLine);
}

TEST_F(FanoutTest, FullQueueDropsOnlyThatCopy) {
  server.log.verbose = true;
  StartLog(server.log);
  Link* slow = AddLink('S');
  Link* other = AddLink('S');
  slow->output.limit = 300;
  const std::string first(250, 'q');
  ASSERT_TRUE(QueueLine(slow, std::span<const char>(first.c_str(), first.size() + 1)));
  std::string line(78, 'x');
  line = "N0CALL>APRS:>" + line.substr(13) + "\r\n";
  ASSERT_EQ(line.size(), 80u);

  RouteFrame(std::span<const char>(line.c_str(), line.size() + 1), -1, Info('>'));
  EXPECT_EQ(slow->output.queued, 250u);
  EXPECT_EQ(slow->counts.txFrames, 1u);
  EXPECT_EQ(slow->counts.txDrops, 1u);
  EXPECT_EQ(Queued(other), line);
  EXPECT_NE(ConsolePending().find("tx buf overflow"), std::string_view::npos);
  // The traffic series count the copies queued: the first line and the other client's copy.
  EXPECT_EQ(server.traffic.totals[static_cast<std::size_t>(Traffic::kClientOut)], 2u);
}

// A routed position is remembered under its station's call, an object's or item's under its
// name, inside a third-party line too, whether or not any receiver has a filter.
TEST_F(FanoutTest, PositionsAreRememberedUnderTheirStationsName) {
  struct Case {
    const char* line;
    char dataType;
    const char* key;
  };
  const Case cases[] = {
      {"N0CALL>APRS:!4903.50N/07201.75W-\r\n", '!', "N0CALL"},
      {"N0CALL>APRS:;EVENT    *092345z4903.50N/07201.75W-\r\n", ';', "EVENT"},
      {"N0CALL>APRS:)AID #2!4903.50N/07201.75W-\r\n", ')', "AID #2"},
      {"N0CALL>APRS:}W1AW>APRS,TCPIP:;FIELD    *092345z4903.50N/07201.75W-\r\n", '}', "FIELD"},
  };
  const Position where{49.06f * kDegree, -72.03f * kDegree};
  for (bool filtered : {false, true}) {
    ResetServerState();
    server.now = 1000;
    Link* client = AddLink('S');
    if (filtered) {
      FilterReport report{};
      ParseFilter(client->filter, std::span<const char>("t/poimqstunw", 12), report);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + (filtered ? " (filtered)" : ""));
      FrameInfo info = Info(c.dataType, where);
      TextAssign(info.srcCall, "N0CALL");
      RouteFrame(std::span<const char>(c.line, std::strlen(c.line) + 1), -1, info);
      Position found{};
      EXPECT_TRUE(StationPosition(server.stations, std::span<const char>(c.key, std::strlen(c.key)),
                                  server.now, found));
    }
  }
}

// The uplink's copy of a routed line, on an uplink record over a socket pair whose peer end the
// test reads.
class HandToUplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000000000;
    server.gatewayCount = 1;
  }
  void TearDown() override {
    ResetServerState();
    if (peer_ >= 0) close(peer_);
  }
  Link* Uplink() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer_ = ends[1];
    return NewLink(kUplinkRole, ends[0]);
  }
  std::string PeerReceived() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      got.append(buffer, n);
    return got;
  }
  int peer_ = -1;
};

// Where a routed line goes: held while no uplink is logged in, straight out once one is and
// nothing older waits, and nowhere without a gateway.
TEST_F(HandToUplinkTest, HandToUplinkHoldsUntilLoggedInAndKeepsTheOrder) {
  HandToUplink(nullptr, "no record\r\n");
  Link* uplink = Uplink();
  server.uplink.phase = UplinkPhase::kConnecting;
  HandToUplink(uplink, "connecting\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "no record\r\n|connecting\r\n|");
  EXPECT_EQ(QueuedText(*uplink), "");

  server.uplink.phase = UplinkPhase::kLoggedIn;
  HandToUplink(uplink, "logged in\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "");
  WriteLink(uplink);
  EXPECT_EQ(PeerReceived(), "no record\r\nconnecting\r\nlogged in\r\n");

  HandToUplink(uplink, "direct\r\n");
  EXPECT_EQ(QueuedText(*uplink), "direct\r\n");

  // A closed record holds again.
  close(uplink->socket);
  uplink->socket = -1;
  HandToUplink(uplink, "closed\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "closed\r\n|");

  ResetServerState();
  HandToUplink(nullptr, "no gateway\r\n");
  EXPECT_EQ(server.backlog.count, 0u);
}

// A line the logged-in uplink's full output refuses is held, and its refusal counted once; the
// held lines go first, in order, once the output takes them again.
TEST_F(HandToUplinkTest, ALineTheUplinkRefusesIsHeldAndCountedOnce) {
  Link* uplink = Uplink();
  server.uplink.phase = UplinkPhase::kLoggedIn;
  uplink->output.limit = 8;
  HandToUplink(uplink, "first line\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "first line\r\n|");
  EXPECT_EQ(uplink->counts.txDrops, 1u);
  HandToUplink(uplink, "second line\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "first line\r\n|second line\r\n|");
  EXPECT_EQ(uplink->counts.txDrops, 2u);

  uplink->output.limit = 0;
  HandToUplink(uplink, "third\r\n");
  EXPECT_EQ(BacklogText(server.backlog), "");
  EXPECT_EQ(QueuedText(*uplink), "first line\r\nsecond line\r\nthird\r\n");
  EXPECT_EQ(uplink->counts.txDrops, 2u);
}

}  // namespace
