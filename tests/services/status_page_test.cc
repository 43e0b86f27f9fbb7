/*
 * Asks for the status page over a local socket pair and compares the bytes that reach the client
 * end with the HTML expected. The fixture resets the global server state, sets a fixed clock and
 * chains link records of its own into the server's list. Serve passes a request line to
 * ServeHttpRequest, then alternates between sending and receiving until the server closes its end.
 * A connection serves one request, so tests with several cases call TearDown and SetUp between
 * them, and the server state must be filled in again after that. The panel tests need no socket:
 * they fill a StatusModel by hand and give it to WriteStatusPage.
 */
#include "services/status_page.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "frames/radio_heard.h"
#include "server/http_server.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "services/coverage_plot.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// Stops before Content-Length, because that value depends on the body. The byte-for-byte test
// appends the remaining headers itself.
constexpr char kPageStatus[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n";
constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=us-ascii\r\n"
    "Content-Length: 16\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
    "400 Bad Request\n";
// The style sheet of the page, as the head carries it.
constexpr char kStyle[] =
    "body{margin:8px}\r\n"
    ".scroll{overflow-x:auto;max-width:100%}\r\n"
    ".panel{margin:6px auto;padding:4px 8px;max-width:60em;border:1px solid #808080;"
    "background:#E0F0E0}\r\n"
    ".alarm{background:#F8C0C0;border-color:#C00000}\r\n"
    ".warn{background:#F8E8A0;border-color:#C09000}\r\n"
    ".idle{background:#F0F0F0}\r\n"
    ".chart{max-width:40em;margin:0 auto}\r\n"
    ".chart svg{width:100%;height:auto}\r\n"
    ".heard td{white-space:nowrap}\r\n"
    ".why{font-style:italic}\r\n"
    ".plot{max-width:25em;margin:0 auto}\r\n"
    ".plot svg{width:100%;height:auto;border:1px solid #808080}\r\n"
    ".legend{text-align:center;font-size:90%}\r\n";
// The page ends with the legend of the hourly chart.
constexpr char kPageEnd[] = "&#9632; dropped</span> </div></div>\r\n</BODY></HTML>";
// The clock does not move during a test, so an age written as kNow minus seconds gives an exact
// text on the page.
constexpr uint32_t kNow = 1700000000;

// What the client end of the connection received.
struct Answer {
  // Status line, headers and body as they came, with nothing stripped.
  std::string bytes;
  bool cleanEnd = false;  // ended with end of input, not with a reset or a time-out
};

// The search goes on one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text between the first `from` and the next `to`, or "<missing>".
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find(from);
  if (start == std::string::npos) return "<missing>";
  // Moves past the opening marker, so neither marker is in the result and the closing one is
  // looked for behind the opening one.
  start += from.size();
  std::size_t end = text.find(to, start);
  // A marker text instead of an exception lets the comparison in the caller fail and show what was
  // wrong.
  if (end == std::string::npos) return "<missing>";
  return text.substr(start, end - start);
}

// Holds one HTTP connection whose two ends are both in this process. The server code works on
// http_ with fds_[0], and the test plays the client on fds_[1]. Everything runs in one thread, so
// neither side may wait for the other.
class StatusPageTest : public ::testing::Test {
 protected:
  // Called by the framework before a test and again by hand inside loops over cases. It renews the
  // server state and the socket pair but leaves used_ and records_ as they are.
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = kNow;
    // Starting at the present moment means an uptime of 0, which the heading leaves out. Tests
    // that want an uptime move the start back.
    server.startTime = kNow;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    timeval limit{2, 0};  // every read of the answer is bounded
    // Set on the client end, where Serve does its last, blocking reads. If the server sent no end
    // of input, recv would fail after 2 s and the test would go on instead of hanging.
    ASSERT_EQ(setsockopt(fds_[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    http_.role = &kHttpRole;
    http_.socket = fds_[0];
    http_.connectTime = kNow;
    // The link is built by hand and not accepted by the server, so its output limit has to be
    // taken from the role here.
    http_.output.limit = kHttpRole.outputLimit();
  }

  void TearDown() override {
    server.links = nullptr;  // the records belong to the test, not to the server
    OutputClear(http_.output);
    // After a served request the server has closed this end and set the socket to -1. Closing the
    // old number again could hit a descriptor opened since, so it is closed here only if the link
    // still has it.
    if (http_.socket >= 0) close(http_.socket);
    close(fds_[1]);
  }

  // A test-owned record put at the head of the link list, as a new link would be.
  Link& AddLink(char kind, uint32_t connectTime) {
    // at() throws on a fifth record. used_ runs on through repeated SetUp calls, so four links is
    // the limit for a whole test, not for one case.
    Link& link = records_.at(used_++);
    // Clears the record first, so a test sets just the fields it is about. The returned reference
    // stays good because the array does not move.
    link = Link{};
    link.role = LinkRoleOf(kind);
    link.socket = -1;
    // An uplink record starts out verified, which gives the "v" in its row. Client records start
    // unverified, and a test that wants them verified sets the flag itself.
    link.verified = kind == 'G';
    link.connectTime = connectTime;
    // Insertion at the head means that the link added last is listed first, which is what the
    // tests on row order rely on.
    link.next = server.links;
    server.links = &link;
    return link;
  }

  UdpSource& AddUdp(std::size_t index, uint32_t since, uint32_t lastHeard) {
    UdpSource& source = server.udp.sources[index];
    source = UdpSource{};
    source.ip = 0xC0A80001 + static_cast<uint32_t>(index);
    source.port = 2000;
    source.since = since;
    source.lastHeard = lastHeard;
    return source;
  }

  // Serves the request line as the line reader hands it over (in a 370-byte line, NUL-ended)
  // and collects everything the client end receives.
  Answer Serve(const std::string& request) {
    char line[kLineSize] = {};
    // Copies at most kLineSize - 1 bytes, so the zero at the end of the array survives and a
    // longer request is cut. The callee gets the whole array, zeros after the text included, and
    // has to find the end of the text itself.
    std::memcpy(line, request.data(), std::min(request.size(), kLineSize - 1));
    return ServeLine(line);
  }

  // The loop then sends the queued answer and closes the link once it has gone out.
  Answer ServeLine(std::span<const char> line) {
    // Handles the request and leaves the answer in the link's output. The sending is done by the
    // WriteLink calls below.
    ServeHttpRequest(&http_, line);
    Answer answer;
    char buffer[4096];
    // Sending and receiving take turns because one thread plays both ends: an answer larger than
    // the socket buffer would otherwise fill it with nobody to empty it. The loop ends when
    // WriteLink has closed the link and its socket is negative.
    while (http_.socket >= 0) {
      WriteLink(&http_);
      // Must not block, since a pass of the loop may have sent nothing to read. A result of 0 or
      // less is ignored here and settled by the loop below.
      ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) answer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The server end is closed now, but bytes may still wait in the socket buffer, so reading goes
    // on until recv gives no more.
    for (;;) {
      ssize_t n = recv(fds_[1], buffer, sizeof buffer, 0);
      if (n > 0) {
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // recv returns 0 for an orderly end and -1 for a reset or the 2 s time-out, so this one test
      // tells the clean case from both others.
      answer.cleanEnd = n == 0;
      return answer;
    }
  }

  // [0] is the server's end and is handed to http_; [1] is the client's end and stays with the
  // test. Some tests also lend [1] to server.udp.socket, where it only has to count as open.
  int fds_[2] = {-1, -1};
  Link http_{};
  // server.links points into this array, so TearDown has to unhook the list before the fixture
  // goes away.
  std::array<Link, 4> records_{};
  // Number of records handed out so far, and so the index of the next one.
  std::size_t used_ = 0;
};

TEST_F(StatusPageTest, FullPageByteForByte) {
  TextAssign(server.settings.serverCall, "N0CALL-10");
  TextAssign(server.settings.uplinkFilter, "m/100");
  // 93789 s is 26 h (93600 s), 3 min (180 s) and 9 s, shown as 26:03:09. The hours run past 24 and
  // are not turned into days.
  server.startTime = kNow - 93789;
  server.udp.socket = fds_[1];  // any open descriptor: the page only asks whether one is open

  // Since 100 s ago gives the 0:01:40 of the row, and 300 bytes * 8 / 100 s gives its 24 bit/s.
  // Last heard 5 s ago keeps the sender in the list.
  UdpSource& udp = AddUdp(3, kNow - 100, kNow - 5);
  udp.counts.rxFrames = 3;
  udp.counts.rxBytes = 300;

  // Gives the "out" row its data, but not the uplink panel, which still says that none is
  // configured because the settings name no gateway. Receiving 8000 bytes in 3600 s makes 64000 /
  // 3600 = 17.8, shown as 17.
  Link& uplink = AddLink('G', kNow - 3600);
  TextAssign(uplink.host, "rotate.example.net");
  TextAssign(uplink.port, "14580");
  uplink.counts.txFrames = 1;
  uplink.counts.txBytes = 120;
  uplink.counts.rxFrames = 40;
  uplink.counts.rxBytes = 8000;

  // Added after the uplink, so its row comes before it. At 10 s old, 1000 bytes sent make 800
  // bit/s and 500 bytes received make 400 bit/s.
  Link& client = AddLink('S', kNow - 10);
  TextAssign(client.host, "127.0.0.1");
  TextAssign(client.port, "40000");
  TextAssign(client.call, "N0CALL-7");
  TextAssign(client.software, "Client 1.0");
  client.verified = true;
  // A known position adds the "p" to the "v" of a verified client, hence "vp" in the row.
  client.position = Position{-0.2f, 0.8f};
  TextAssign(client.filter.text, "m/50");
  client.filter.termCount = 1;
  client.counts.txFrames = 10;
  client.counts.txBytes = 1000;
  client.counts.rxFrames = 5;
  client.counts.rxBytes = 500;
  client.counts.unverifiedDrops = 2;  // sent before its login
  // The total since start holds those of clients that have gone.
  server.traffic.totals[static_cast<std::size_t>(Traffic::kUnverified)] = 9;

  // The requesting connection itself is in the list too, and must not be shown.
  http_.next = server.links;
  // Done by hand because AddLink would take a fresh record, and the page has to leave out the very
  // link that is asking.
  server.links = &http_;

  // The head, the two panels, the stations heard and the connection table; the charts follow.
  const std::string want =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML><HEAD>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
      "<meta name=\"robots\" content=\"noindex,nofollow\">\r\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
      "<TITLE>N0CALL-10 Status Report</TITLE>\r\n<style type=\"text/css\">\r\n" +
      std::string(kStyle) +
      "</style></HEAD><BODY><div align=\"center\"><H3>\r\n"
      "Server N0CALL-10 [tarvane 0.1] Maxusers 20 Uptime 26:03:09</H3></div>\r\n"
      "<div ALIGN=\"CENTER\" id=\"refresh\"><a href=\"/?refresh=30\">Load again every 30 s"
      "</a></div>\r\n"
      "<div class=\"panel idle\" id=\"uplink\"><strong>Uplink: none configured</strong><br>\r\n"
      "<span class=\"why\">No gateway is given: radio frames reach the clients of this server "
      "only. Name one with -g to gate them into APRS-IS.</span></div>\r\n"
      "<div class=\"panel idle\" id=\"radio\"><strong>Radio: no radio input "
      "configured</strong><br>\r\n<span class=\"why\">Nothing is gated from the radio. Give -M "
      "or -R for frames from radio software over UDP, or -K or -T for a KISS TNC.</span>"
      "</div>\r\n"
      "<H4 ALIGN=\"CENTER\">Stations heard on the radio (0)</H4>\r\n"
      "<p ALIGN=\"CENTER\" id=\"coverage-note\">The server's own position is not known, so the "
      "stations heard are not drawn around it: give the net beacon file (-n) a position "
      "report.</p>\r\n"
      "<div class=\"scroll\"><TABLE class=\"heard\" id=\"heard\" BORDER=\"0\" "
      "CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" ALIGN=\"CENTER\" "
      "SUMMARY=\"Stations heard\">\r\n<TR BGCOLOR=\"#CCCCFF\"><TH>Call</TH><TH>Last heard "
      "(UTC)</TH><TH>First heard (UTC)</TH><TH>Frames</TH><TH>Type</TH><TH>Via</TH>"
      "<TH>Position</TH><TH>km</TH><TH>Bearing</TH><TH>Port</TH></TR>\r\n</TABLE></div>\r\n"
      "<div class=\"scroll\"><TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" "
      "BGCOLOR=\"#000000\" "
      "ALIGN=\"CENTER\" SUMMARY=\"Connection Table\">\r\n"
      "<TR VALIGN=\"BASELINE\" BGCOLOR=\"#9999CC\"><TH COLSPAN=15 ALIGN=\"CENTER\">"
      "Server Connections</TH></TR>\r\n<TR BGCOLOR=\"#CCCCFF\">\r\n"
      "<TH>Dir</TH><TH>IPnum</TH><TH>Port</TH><TH>Call</TH><TH>V</TH> <TH>Software</TH> "
      "<TH NOWRAP>Range Filter</TH><TH>TxByte</TH> <TH>TxFr</TH><TH NOWRAP>bit/s</TH>"
      "<TH>RxByte</TH> <TH>RxFr</TH><TH NOWRAP>bit/s</TH><TH>Up</TH>"
      "<TH NOWRAP>Unverified dropped</TH></TR>"
      // UDP sender: 300 bytes in 100 s.
      "<TR BGCOLOR=\"#E0E0F0\" ALIGN=\"CENTER\">\r\n<TD>udp</TD><TD>192.168.0.4</TD>"
      "<TD ALIGN=\"RIGHT\">2000</TD><TD></TD><TD></TD><TD></TD><TD></TD>"
      "<TD ALIGN=\"RIGHT\">0</TD><TD ALIGN=\"RIGHT\">0</TD><TD ALIGN=\"RIGHT\">0</TD>"
      "<TD ALIGN=\"RIGHT\">300</TD><TD ALIGN=\"RIGHT\">3</TD><TD ALIGN=\"RIGHT\">24</TD>"
      "<TD>0:01:40</TD><TD></TD></TR>"
      // Newest link first: the client, 10 s old.
      "<TR ALIGN=\"CENTER\" BGCOLOR=\"#C0E0C0\"><TD>in</TD><TD ALIGN=\"CENTER\">127.0.0.1"
      "</TD><TD ALIGN=\"RIGHT\">40000</TD><TD ALIGN=\"LEFT\">N0CALL-7</TD><TD>vp</TD>"
      "<TD WIDTH=50>Client 1.0</TD><TD WIDTH=50>m/50</TD>"
      "<TD ALIGN=\"RIGHT\">1000</TD><TD ALIGN=\"RIGHT\">10</TD><TD ALIGN=\"RIGHT\">800</TD>"
      "<TD ALIGN=\"RIGHT\">500</TD><TD ALIGN=\"RIGHT\">5</TD><TD ALIGN=\"RIGHT\">400</TD>"
      "<TD>0:00:10</TD><TD ALIGN=\"RIGHT\">2</TD></TR>"
      // The uplink, one hour old: 960 bit in 3600 s rounds down to 0.
      "<TR ALIGN=\"CENTER\" BGCOLOR=\"#D0C0C0\"><TD>out</TD><TD ALIGN=\"CENTER\">"
      "rotate.example.net</TD><TD ALIGN=\"RIGHT\">14580</TD><TD ALIGN=\"LEFT\"></TD>"
      "<TD>v</TD><TD WIDTH=50></TD><TD WIDTH=50>m/100</TD>"
      "<TD ALIGN=\"RIGHT\">120</TD><TD ALIGN=\"RIGHT\">1</TD><TD ALIGN=\"RIGHT\">0</TD>"
      "<TD ALIGN=\"RIGHT\">8000</TD><TD ALIGN=\"RIGHT\">40</TD><TD ALIGN=\"RIGHT\">17</TD>"
      "<TD>1:00:00</TD><TD></TD></TR>"
      "</TABLE></div>\r\n"
      "<div ALIGN=\"CENTER\" id=\"unverified\">Lines of unverified clients dropped since start: "
      "9</div>\r\n";

  Answer answer = Serve("GET / HTTP/1.0\r");
  // The first blank line ends the HTTP head. Without it the offsets below would make no sense, so
  // the test stops there.
  const std::size_t split = answer.bytes.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string body = answer.bytes.substr(split + 4);
  // Content-Length is compared with the size of the body that arrived, so the check holds however
  // long the charts are.
  EXPECT_EQ(answer.bytes.substr(0, split + 4),
            std::string(kPageStatus) + "Content-Length: " + std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  // The body is compared up to the end of the unverified line and then at its very end; the charts
  // between are not compared here.
  EXPECT_EQ(body.substr(0, want.size()), want);
  EXPECT_EQ(body.substr(body.size() - std::strlen(kPageEnd)), kPageEnd);
  EXPECT_TRUE(answer.cleanEnd);
  // The server itself must have closed the link, as the answer announces with "Connection: close".
  EXPECT_EQ(http_.socket, -1);
}

TEST_F(StatusPageTest, RequestLinesAsTheLineReaderHandsThemOver) {
  struct Case {
    const char* request;
    const char* status;  // the answer's status line
  };
  // The line may come with or without its final carriage return, and both must be understood. A
  // path that is not served gives 404, a method other than GET 405, and a line without a version
  // or without a method 400.
  const Case cases[] = {
      {"GET / HTTP/1.0\r", "HTTP/1.1 200 OK\r\n"},
      {"GET / HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
      {"GET /status.json HTTP/1.1\r", "HTTP/1.1 200 OK\r\n"},
      {"OPTIONS / HTTP/1.0\r", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /favicon.ico HTTP/1.1\r", "HTTP/1.1 404 Not Found\r\n"},
      {"GET /\r", "HTTP/1.1 400 Bad Request\r\n"},  // no version
      {" / ", "HTTP/1.1 400 Bad Request\r\n"},
      {"", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The last request closed the link, so the next case needs a new socket pair. The framework's
    // own TearDown then clears up after the final case.
    TearDown();
    SetUp();
    Answer answer = Serve(c.request);
    EXPECT_EQ(answer.bytes.substr(0, std::strlen(c.status)), c.status);
    EXPECT_TRUE(answer.cleanEnd);
    EXPECT_EQ(http_.socket, -1);
  }
}

TEST_F(StatusPageTest, RestOfTheRequestIsReadBeforeClosing) {
  // Unread input at close would reset the connection instead of ending it cleanly.
  const char rest[] = "Host: localhost\r\nAccept: */*\r\n\r\n";
  // One request that gets the page and one that gets an error: both ways of answering must take in
  // the waiting input before they close.
  for (const char* request : {"GET / HTTP/1.0\r", "GET /x HTTP/1.0\r"}) {
    SCOPED_TRACE(request);
    TearDown();
    SetUp();
    // Sent before the request is served, so the bytes are already waiting at the server's end when
    // it answers. The size less 1 leaves out the NUL of the literal.
    ASSERT_EQ(send(fds_[1], rest, sizeof rest - 1, 0), static_cast<ssize_t>(sizeof rest - 1));
    Answer answer = Serve(request);
    EXPECT_TRUE(answer.cleanEnd);
    EXPECT_NE(answer.bytes.find("HTTP/1.1"), std::string::npos);
  }
}

TEST_F(StatusPageTest, HeadingAndTitle) {
  struct Case {
    const char* name;
    const char* call;
    uint32_t startTime;
    uint32_t maxConnects;
    const char* title;
    const char* heading;
  };
  // The uptime is left out when the start equals the present or lies after it, as with kNow + 50
  // after the clock was set back. Without a call the word "Server" goes too. 3000000000 would turn
  // negative if it were printed as a signed 32-bit number.
  const Case cases[] = {
      {"no call, just started", "", kNow, 20, " Status Report", " [tarvane 0.1] Maxusers 20"},
      {"a day and more", "N0CALL", kNow - 93789, 5, "N0CALL Status Report",
       "Server N0CALL [tarvane 0.1] Maxusers 5 Uptime 26:03:09"},
      {"one second", "N0CALL", kNow - 1, 0, "N0CALL Status Report",
       "Server N0CALL [tarvane 0.1] Maxusers 0 Uptime 0:00:01"},
      {"clock set back", "N0CALL", kNow + 50, 20, "N0CALL Status Report",
       "Server N0CALL [tarvane 0.1] Maxusers 20"},
      {"limit above 2^31", "N0CALL", kNow, 3000000000u, "N0CALL Status Report",
       "Server N0CALL [tarvane 0.1] Maxusers 3000000000"},
      {"call with markup (-S)", "<b>&\"", kNow, 20, "&lt;b&gt;&amp;&quot; Status Report",
       "Server &lt;b&gt;&amp;&quot; [tarvane 0.1] Maxusers 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // c.call is a pointer and carries no size, so the span is made by hand. It includes the NUL,
    // as an array holding the literal would.
    TextAssign(server.settings.serverCall, std::span<const char>(c.call, std::strlen(c.call) + 1));
    server.startTime = c.startTime;
    server.settings.maxConnects = c.maxConnects;
    Answer answer = Serve("GET / HTTP/1.0\r");
    EXPECT_EQ(Between(answer.bytes, "<TITLE>", "</TITLE>"), c.title);
    EXPECT_EQ(Between(answer.bytes, "<H3>\r\n", "</H3>"), c.heading);
  }
}

TEST_F(StatusPageTest, UdpSendersHeardWithinTenMinutesWhileTheSocketIsOpen) {
  // A function because the table is needed twice: the SetUp between the two requests clears it.
  auto fillTable = [this] {
    AddUdp(0, kNow - 1000, kNow);        // 192.168.0.1, just heard
    // 599 s and 600 s lie on either side of the limit: a sender is listed while less than 600 s
    // have passed since it was heard.
    AddUdp(1, kNow - 1000, kNow - 599);  // 192.168.0.2, still listed
    AddUdp(2, kNow - 1000, kNow - 600);  // 192.168.0.3, gone
    AddUdp(3, kNow - 1000, kNow - 601);  // 192.168.0.4, gone
    // Heard 10 s in the future. A plain unsigned difference would wrap to 4294967286 s and make
    // the sender look long gone, but it has to stay listed.
    AddUdp(5, kNow - 1000, kNow + 10);   // 192.168.0.6, clock set back: still listed
  };
  fillTable();
  // No UDP socket is open after SetUp, so the filled table alone must not produce rows.
  Answer closed = Serve("GET / HTTP/1.0\r");
  EXPECT_EQ(Count(closed.bytes, "<TD>udp</TD>"), 0u) << "no rows without a UDP socket";

  TearDown();
  SetUp();
  fillTable();
  server.udp.socket = fds_[1];
  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  EXPECT_EQ(Count(page, "<TD>udp</TD>"), 3u);
  const std::size_t first = page.find("<TD>192.168.0.1</TD>");
  const std::size_t second = page.find("<TD>192.168.0.2</TD>");
  const std::size_t sixth = page.find("<TD>192.168.0.6</TD>");
  // npos is the largest value of its type, so a missing row could pass the "less than" checks
  // below. These assertions rule that out first.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(sixth, std::string::npos);
  // Rows follow the slots of the table, not the time a sender was last heard.
  EXPECT_LT(first, second);
  EXPECT_LT(second, sixth);
  EXPECT_EQ(page.find("192.168.0.3"), std::string::npos);
  EXPECT_EQ(page.find("192.168.0.4"), std::string::npos);
}

TEST_F(StatusPageTest, FreshRowsUseOneSecond) {
  server.udp.socket = fds_[1];
  // The sender began in this very second, so its age is 0. The page counts at least 1 s, which
  // avoids a division by zero: 50 bytes * 8 / 1 s = 400 bit/s, shown with a time of 0:00:01.
  UdpSource& udp = AddUdp(0, kNow, kNow);
  udp.counts.rxBytes = 50;
  udp.counts.rxFrames = 1;
  Link& client = AddLink('S', kNow);
  client.position = Position{0.1f, 0.0f};  // position but not verified: "p" alone
  // The same least age of 1 s holds for links: 77 bytes sent make 616 bit/s and 30 received make
  // 240.
  client.counts.txBytes = 77;
  client.counts.txFrames = 2;
  client.counts.rxBytes = 30;
  client.counts.rxFrames = 1;

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  const std::string udpRow = Between(page, "<TD>udp</TD>", "</TR>");
  EXPECT_NE(udpRow.find("<TD ALIGN=\"RIGHT\">50</TD><TD ALIGN=\"RIGHT\">1</TD>"
                        "<TD ALIGN=\"RIGHT\">400</TD><TD>0:00:01</TD>"),
            std::string::npos)
      << udpRow;
  const std::string linkRow = Between(page, "<TD>in</TD>", "</TR>");
  EXPECT_NE(linkRow.find("<TD>p</TD>"), std::string::npos) << linkRow;
  EXPECT_NE(linkRow.find("<TD WIDTH=50></TD><TD ALIGN=\"RIGHT\">77</TD><TD ALIGN=\"RIGHT\">2"
                         "</TD><TD ALIGN=\"RIGHT\">616</TD><TD ALIGN=\"RIGHT\">30</TD>"
                         "<TD ALIGN=\"RIGHT\">1</TD><TD ALIGN=\"RIGHT\">240</TD>"
                         "<TD>0:00:01</TD>"),
            std::string::npos)
      << linkRow;
}

TEST_F(StatusPageTest, OnlyLinksThatSentSomethingAreListed) {
  Link& uplink = AddLink('G', kNow - 20);
  TextAssign(server.settings.uplinkFilter, "r/48.1/11.6/25");
  TextAssign(uplink.filter.text, "m/9");  // an uplink's own record is never shown as its filter
  uplink.filter.termCount = 1;
  // A connect time of 0 marks a link from which nothing has come yet, and such a link gets no row.
  AddLink('S', 0);         // accepted, nothing sent yet
  AddLink('W', kNow - 5);  // another HTTP connection
  Link& client = AddLink('S', kNow - 2);
  TextAssign(client.call, "N1CALL");

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  // Matches link rows but not UDP rows, whose tag begins with BGCOLOR. Of the four records added,
  // the uplink and the client N1CALL remain.
  EXPECT_EQ(Count(page, "<TR ALIGN=\"CENTER\" "), 2u);
  EXPECT_EQ(Count(page, "<TD>in</TD>"), 1u);
  EXPECT_EQ(Count(page, "<TD>out</TD>"), 1u);
  EXPECT_LT(page.find("N1CALL"), page.find("<TD>out</TD>")) << "newest link first";
  // Takes the uplink's cells up to its first zero counter. Host, port, call and software are
  // empty, and the filter comes from the settings and not from the "m/9" in the record.
  EXPECT_EQ(Between(page, "<TD>out</TD>", "<TD ALIGN=\"RIGHT\">0</TD>"),
            "<TD ALIGN=\"CENTER\"></TD><TD ALIGN=\"RIGHT\"></TD><TD ALIGN=\"LEFT\"></TD>"
            "<TD>v</TD><TD WIDTH=50></TD><TD WIDTH=50>r/48.1/11.6/25</TD>");
}

TEST_F(StatusPageTest, TextsFromTheNetworkAreEscaped) {
  Link& client = AddLink('S', kNow - 1);
  TextAssign(client.call, "<script>&");  // 9 characters, as a login may store them
  // The quote and the bracket at the start would end an attribute and a tag if they reached the
  // page as they are.
  TextAssign(client.software, "x\"><script>&\"");
  TextAssign(client.host, "<h>");
  TextAssign(client.port, "\"&");
  AddLink('G', kNow - 1);
  TextAssign(server.settings.uplinkFilter, "b/<i>\"&");

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  // The page has no script element of its own, so one hit anywhere means that a text came through
  // unescaped.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<h>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  // The cell after the call is empty because this client is neither verified nor at a known
  // position.
  EXPECT_NE(page.find("<TD ALIGN=\"CENTER\">&lt;h&gt;</TD><TD ALIGN=\"RIGHT\">&quot;&amp;</TD>"
                      "<TD ALIGN=\"LEFT\">&lt;script&gt;&amp;</TD><TD></TD>"
                      "<TD WIDTH=50>x&quot;&gt;&lt;script&gt;&amp;&quot;</TD>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<TD WIDTH=50>b/&lt;i&gt;&quot;&amp;</TD>"), std::string::npos);
}

TEST_F(StatusPageTest, LargeCountersStayUnsignedAndRatesDoNotWrap) {
  Link& client = AddLink('S', kNow - 10);
  // 3000000000 * 8 is 24000000000, which does not fit in 32 bits, though the rate over 10 s does:
  // 2400000000.
  client.counts.txBytes = 3000000000u;  // above 2^31
  client.counts.txFrames = 2147483648u;
  // 629145600 * 8 is 5033164800, just above the 32-bit range; over 10 s it makes 503316480.
  // Multiplying in 32 bits would give a far smaller rate.
  client.counts.rxBytes = 629145600u;  // 600 MiB: bytes * 8 needs more than 32 bits
  client.counts.rxFrames = 4294967295u;
  Link& uplink = AddLink('G', kNow);  // t = 1
  uplink.counts.txBytes = 4294967295u;  // the rate is held at the largest 32-bit value

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  const std::string in = Between(page, "<TD>in</TD>", "</TR>");
  EXPECT_NE(in.find("<TD ALIGN=\"RIGHT\">3000000000</TD><TD ALIGN=\"RIGHT\">2147483648</TD>"
                    "<TD ALIGN=\"RIGHT\">2400000000</TD><TD ALIGN=\"RIGHT\">629145600</TD>"
                    "<TD ALIGN=\"RIGHT\">4294967295</TD><TD ALIGN=\"RIGHT\">503316480</TD>"),
            std::string::npos)
      << in;
  const std::string out = Between(page, "<TD>out</TD>", "</TR>");
  EXPECT_NE(out.find("<TD ALIGN=\"RIGHT\">4294967295</TD><TD ALIGN=\"RIGHT\">0</TD>"
                     "<TD ALIGN=\"RIGHT\">4294967295</TD>"),
            std::string::npos)
      << out;
}

TEST_F(StatusPageTest, LongFieldsAreShownWhole) {
  Link& uplink = AddLink('G', kNow - 1);
  // With no NUL in the field, the page must stop at the size of the field and not run on into what
  // follows it.
  std::memset(uplink.host, 'h', sizeof uplink.host);  // fills its field, no NUL
  std::memset(uplink.port, '9', sizeof uplink.port);
  // The last byte is left alone so that the text keeps its end. Each "&" becomes the five
  // characters "&amp;", so the cell is five times as long as the setting.
  std::memset(server.settings.uplinkFilter, '&', sizeof server.settings.uplinkFilter - 1);

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  const std::string host(sizeof uplink.host, 'h');
  std::string filter;
  for (std::size_t i = 0; i < sizeof server.settings.uplinkFilter - 1; ++i) filter += "&amp;";
  EXPECT_NE(page.find("<TD ALIGN=\"CENTER\">" + host + "</TD><TD ALIGN=\"RIGHT\">999999</TD>"),
            std::string::npos);
  EXPECT_NE(page.find("<TD WIDTH=50>" + filter + "</TD><TD ALIGN=\"RIGHT\">"), std::string::npos);
}

// What an operator looks at first comes first: the two health panels and the stations heard
// (the picture, then the table), then the connection table and the charts.
TEST_F(StatusPageTest, SectionsInTheOrderAnOperatorReadsThem) {
  server.udp.port = 9000;
  server.udp.socket = fds_[1];
  // The station below has the same first value and a second value one degree higher, so it lies
  // due north: bearing 0 and about 111.2 km, as the picture's title must say.
  server.serverPosition = Position{RadiansFromDegrees(-11.0), RadiansFromDegrees(48.0)};
  FrameInfo info{};
  TextAssign(info.srcCall, "N1NORTH");
  NoteRadioFrame(server.stations, "N1NORTH>APRS:!x\r\n", info, 0, kNow);
  NoteStationPosition(server.stations, "N1NORTH",
                      Position{RadiansFromDegrees(-11.0), RadiansFromDegrees(49.0)}, kNow);
  AddLink('S', kNow - 10);

  const std::string page = Serve("GET / HTTP/1.0\r").bytes;
  // The lower-case title belongs to a point in the picture; the title of the page itself is
  // written in capitals and does not match.
  const char* sections[] = {
      "<H3>",
      "id=\"refresh\"",
      "id=\"uplink\"",
      "id=\"radio\"",
      "Stations heard on the radio (1)",
      "id=\"coverage\"",
      "<title>N1NORTH, 111.2 km, 0&#176;, 0:00:00 ago, direct</title>",
      "id=\"heard\"",
      "SUMMARY=\"Connection Table\"",
      "<TD>in</TD>",
      "id=\"minutes\"",
      "id=\"hours\"",
      "</BODY></HTML>",
  };
  // Position of the section before. The document begins with its head, so even the first section
  // lies beyond 0.
  std::size_t last = 0;
  for (const char* section : sections) {
    SCOPED_TRACE(section);
    const std::size_t at = page.find(section);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_GT(at, last);
    // A second copy further down would escape the order check, which sees the first hit alone.
    EXPECT_EQ(Count(page, section), 1u);
    last = at;
  }
}

// ?refresh=N makes the browser load the page again every N seconds (held to 5 to 3600), without
// script; the page links to a refresh and back. Other queries, and the other paths, are not
// changed by it.
TEST_F(StatusPageTest, RefreshIsAskedInTheQuery) {
  struct Case {
    const char* target;
    const char* meta;  // the refresh tag in the head, or "" for none
    const char* link;  // the refresh line below the heading
  };
  // What the page shows when no refresh is in force: a link that turns it on.
  const std::string offer =
      "<div ALIGN=\"CENTER\" id=\"refresh\"><a href=\"/?refresh=30\">Load again every 30 s"
      "</a></div>";
  auto stop = [](const char* seconds) {
    return std::string("<div ALIGN=\"CENTER\" id=\"refresh\">Loaded again every ") + seconds +
           " s. <a href=\"/\">Stop</a></div>";
  };
  // The cases below keep bare pointers from c_str(), so these strings need names that outlive
  // them. A pointer into a temporary would dangle after its statement.
  const std::string every30 = stop("30"), every5 = stop("5"), every3600 = stop("3600");
  const std::string every10 = stop("10"), every60 = stop("60");
  // Values are held within the range: 0 and 1 become 5, and a number too long for 32 bits becomes
  // 3600. The first of two refresh values counts. A value with anything but digits in it is
  // dropped as a whole, not read up to the first odd character. A target written as a full address
  // works like its path.
  const Case cases[] = {
      {"/", "", offer.c_str()},
      {"/?refresh=30", "<meta http-equiv=\"refresh\" content=\"30\">\r\n", every30.c_str()},
      {"/?refresh=1", "<meta http-equiv=\"refresh\" content=\"5\">\r\n", every5.c_str()},
      {"/?refresh=0", "<meta http-equiv=\"refresh\" content=\"5\">\r\n", every5.c_str()},
      {"/?refresh=999999999999", "<meta http-equiv=\"refresh\" content=\"3600\">\r\n",
       every3600.c_str()},
      {"/?x=%3Cscript%3E&refresh=10&refresh=20", "<meta http-equiv=\"refresh\" content=\"10\">\r\n",
       every10.c_str()},
      {"/?refresh=30%22%3E", "", offer.c_str()},
      {"/?refresh=\"><script>", "", offer.c_str()},
      {"/?refresh", "", offer.c_str()},
      {"/?", "", offer.c_str()},
      {"http://127.0.0.1/?refresh=60", "<meta http-equiv=\"refresh\" content=\"60\">\r\n",
       every60.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TearDown();
    SetUp();
    const std::string answer = Serve(std::string("GET ") + c.target + " HTTP/1.0\r").bytes;
    // rfind with position 0 looks at the start alone, so this asks whether the answer begins with
    // the status of a page.
    ASSERT_EQ(answer.rfind(kPageStatus, 0), 0u) << answer.substr(0, 200);
    const std::string head = Between(answer, "<HEAD>", "<TITLE>");
    const std::string metaTag = "<meta http-equiv=\"refresh\"";
    if (*c.meta == 0) {
      EXPECT_EQ(head.find(metaTag), std::string::npos) << head;
    } else {
      // Compares from the refresh tag to the end of the head part, so the tag has to be the last
      // thing before the title, with nothing after it.
      EXPECT_EQ(head.substr(head.find(metaTag)), c.meta) << head;
    }
    EXPECT_EQ(Count(answer, "id=\"refresh\""), 1u);
    EXPECT_NE(answer.find(c.link), std::string::npos) << Between(answer, "</H3>", "id=\"uplink\"");
  }

  // The JSON document and the metrics take the query and stay the same.
  for (const char* path : {"/status.json", "/metrics"}) {
    SCOPED_TRACE(path);
    // Both requests start from the same fresh state and the same fixed clock, so the query is the
    // one thing that differs between the two answers.
    TearDown();
    SetUp();
    const std::string plain = Serve(std::string("GET ") + path + " HTTP/1.0\r").bytes;
    TearDown();
    SetUp();
    const std::string asked = Serve(std::string("GET ") + path + "?refresh=30 HTTP/1.0\r").bytes;
    EXPECT_EQ(asked, plain);
    EXPECT_EQ(asked.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
}

// Every panel that is not all well says in words why and what to do, below its headline; a
// panel that is well says nothing more.
TEST(StatusPagePanels, EveryStateThatIsNotWellSaysWhyAndWhatToDo) {
  struct Case {
    const char* name;
    UplinkHealth uplink;
    RadioHealth radio;
    const char* uplinkPanel;  // the panel's start up to the end of its advice
    const char* radioPanel;
  };
  using U = UplinkHealth;
  using R = RadioHealth;
  // The 75 s set below appear as "75 s" in some states and as 0:01:15 in others. Where a state has
  // details below its advice, the text runs on into their first words, which fixes the advice's
  // place above them.
  const Case cases[] = {
      {"all well", U::kUp, R::kListening,
       "<div class=\"panel ok\" id=\"uplink\"><strong>Uplink: up, verified</strong><br>\r\n"
       "gateway",
       "<div class=\"panel ok\" id=\"radio\"><strong>Radio: last frame 75 s ago</strong><br>"
       "\r\nudp port"},
      {"the uplink closed, no radio frame since", U::kClosedIdle, R::kSilent,
       "<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: not connected since it closed"
       "</strong><br>\r\n<span class=\"why\">No radio frame since the uplink closed: it reopens "
       "with the next frame, or start with -k. The last failure below says why it closed."
       "</span><br>\r\nattempts 3, last failure: closed by the gateway,",
       "<div class=\"panel warn\" id=\"radio\"><strong>Radio: no frame for 0:01:15</strong><br>"
       "\r\n<span class=\"why\">Check that the radio software runs and sends to the port below "
       "(from the address named, if one is), and that the radio hears the channel.</span><br>"
       "\r\nudp port"},
      {"unverified, a KISS input down", U::kUnverified, R::kInputDown,
       "<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: up, NOT verified (check -p)"
       "</strong><br>\r\n<span class=\"why\">The gateway took the login as unverified and drops "
       "what it is sent: check -p, the passcode of the server call (-s).</span><br>\r\ngateway",
       "<div class=\"panel warn\" id=\"radio\"><strong>Radio: a KISS input is NOT CONNECTED"
       "</strong><br>\r\n<span class=\"why\">Check that the TNC or sound modem named below runs "
       "and takes connections at that address (or that the serial device is there); the input "
       "is tried again by itself.</span><br>\r\nudp port"},
      {"silent gateway, no radio input", U::kSilent, R::kNoInput,
       "<div class=\"panel alarm\" id=\"uplink\"><strong>Uplink: SILENT for 75 s</strong><br>"
       "\r\n<span class=\"why\">Nothing came from the gateway for over 60 s, though gateways "
       "send a comment line every 20 s or so: the way to it may be broken. At 120 s the uplink "
       "is closed and the next gateway tried.</span><br>\r\ngateway",
       "<div class=\"panel idle\" id=\"radio\"><strong>Radio: no radio input configured"
       "</strong><br>\r\n<span class=\"why\">Nothing is gated from the radio. Give -M or -R for "
       "frames from radio software over UDP, or -K or -T for a KISS TNC.</span></div>"},
      {"never connected", U::kNotWantedYet, R::kListening,
       "<div class=\"panel idle\" id=\"uplink\"><strong>Uplink: not connected, no radio frame "
       "yet</strong><br>\r\n<span class=\"why\">The uplink opens with the first radio frame to "
       "gate; start with -k to keep it open from the start.</span><br>\r\nattempts 3",
       "<div class=\"panel ok\" id=\"radio\">"},
      {"connecting", U::kConnecting, R::kListening,
       "<div class=\"panel alarm\" id=\"uplink\"><strong>Uplink: DOWN, connecting</strong><br>"
       "\r\n<span class=\"why\">A name lookup or connect to the gateway below is under way; it "
       "is given up after 30 s. If this lasts, check the gateway's name and port (-g) and the "
       "network.</span><br>\r\ngateway",
       "<div class=\"panel ok\" id=\"radio\">"},
      {"down", U::kDown, R::kListening,
       "<div class=\"panel alarm\" id=\"uplink\"><strong>Uplink: DOWN, not logged in</strong>"
       "<br>\r\n<span class=\"why\">An uplink is wanted, but the last attempt failed (see the "
       "last failure below); the next one, to the next address or gateway, follows within 30 s. "
       "If they keep failing, check the gateways given with -g and the network of this machine."
       "</span><br>\r\nattempts",
       "<div class=\"panel ok\" id=\"radio\">"},
      {"login not answered in time", U::kNoAnswer, R::kListening,
       "<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: up, login NOT answered</strong>"
       "<br>\r\n<span class=\"why\">The gateway did not answer the login within 30 s and may "
       "drop what it is sent: check -p, the passcode of the server call (-s).</span>",
       "<div class=\"panel ok\" id=\"radio\">"},
      {"login not answered yet", U::kAwaitingAnswer, R::kListening,
       "<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: up, login not answered yet"
       "</strong><br>\r\n<span class=\"why\">The gateway has 30 s to answer the login; lines to "
       "it go out meanwhile.</span>",
       "<div class=\"panel ok\" id=\"radio\">"},
      {"no gateway", U::kNoGateway, R::kListening,
       "<div class=\"panel idle\" id=\"uplink\"><strong>Uplink: none configured</strong><br>"
       "\r\n<span class=\"why\">No gateway is given: radio frames reach the clients of this "
       "server only. Name one with -g to gate them into APRS-IS.</span>",
       "<div class=\"panel ok\" id=\"radio\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusModel model{};
    StatusUplink& uplink = model.uplink;
    uplink.health = c.uplink;
    // The page is handed the health ready-made, so the flags are set here to agree with it: a
    // state such as connected without a gateway would not be a real one.
    uplink.configured = c.uplink != U::kNoGateway;
    uplink.connected = c.uplink == U::kUp || c.uplink == U::kSilent || c.uplink == U::kUnverified ||
                       c.uplink == U::kNoAnswer || c.uplink == U::kAwaitingAnswer;
    uplink.connecting = c.uplink == U::kConnecting;
    // 75 s is past the 60 s that the advice for a silent gateway names and short of the 120 s at
    // which it says the uplink is closed.
    uplink.silentFor = 75;
    uplink.counts.attempts = 3;
    TextAssign(uplink.lastFailure, "closed by the gateway");
    model.radioHealth = c.radio;
    model.radioConfigured = c.radio != R::kNoInput;
    model.radioHeardAny = true;
    model.radioSilentFor = 75;
    // With no radio input there is no port to list, and the idle panel must end right after its
    // advice. Otherwise one UDP port supplies the "udp port" line.
    if (model.radioConfigured) {
      StatusRadioPort udp{};
      udp.kind = 'U';
      udp.open = true;
      TextAssign(udp.name, "udp");
      model.radioPorts.push_back(udp);
    }
    ::Answer page;
    // The page goes into the server's own Answer type, hence the leading "::" above; plain Answer
    // would be the struct at the head of these tests, which holds what a client received.
    WriteStatusPage(model, PageOptions{}, page);
    EXPECT_NE(page.bytes.find(c.uplinkPanel), std::string::npos)
        << Between(page.bytes, "</H3>", "id=\"radio\"");
    EXPECT_NE(page.bytes.find(c.radioPanel), std::string::npos)
        << Between(page.bytes, "id=\"radio\"", "</div>");
    // Each panel explains itself unless it is well.
    const std::size_t explained = Count(page.bytes, "<span class=\"why\">");
    // Each comparison counts as 0 or 1, so "all well" expects no advice, the closed uplink with a
    // silent radio two, and "connecting" one. The count runs over the whole page, so no other
    // section may use this class.
    EXPECT_EQ(explained, std::size_t{c.uplink != U::kUp} + std::size_t{c.radio != R::kListening});
  }
}

// The fullest heard table with hostile calls, and far more points than the picture draws (as
// many as would pass the answer limit if all were drawn): the page is whole and the picture
// draws its limit.
TEST(StatusPagePanels, TheFullestHeardTableAndPictureStayWithinTheAnswerLimit) {
  StatusModel model{};
  StatusHeard heard{};
  // Nine quotes, each written as the six characters "&quot;", make 54 bytes in the page out of 9
  // in the field.
  TextAssign(heard.call, "\"\"\"\"\"\"\"\"\"");
  TextAssign(heard.via, "<<<<<<<<<");
  TextAssign(heard.radioPort, "kiss8");
  heard.positionKnown = heard.distanceKnown = true;
  // Nearly half way round the Earth, so about the longest distance that can stand in the column.
  heard.distanceKm = 20011.9;
  model.heard.assign(kHeardStationCount, heard);
  model.coverage.centerKnown = true;
  StatusCoveragePoint point{};
  TextAssign(point.call, heard.call);
  point.distanceKm = 20011.9;
  point.bearing = 359.4;
  // One second short of a day, 23:59:59, so the age takes up all the digits it can have below 24
  // hours.
  point.age = 86399;
  // The limit divided by the most bytes a point can take gives the number of points that would
  // fill an answer; twice that is certain to be too many if they were all drawn.
  model.coverage.points.assign(kAnswerLimit / kCoveragePointMostBytes * 2, point);
  ::Answer page;
  WriteStatusPage(model, PageOptions{}, page);
  // Size alone would not show that something was cut off, so the flag is checked first.
  EXPECT_FALSE(page.full);
  EXPECT_LT(page.bytes.size(), kAnswerLimit / 8);
  // Exactly the limit, neither more nor fewer: the surplus points are left out, and those that fit
  // are all drawn with their titles.
  EXPECT_EQ(Count(page.bytes, "</title></circle>"), kCoveragePointLimit);
}

}  // namespace
