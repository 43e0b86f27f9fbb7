/*
 * Feeds single lines to HandleLogin and HandleFilterCommand and checks what each leaves behind:
 * the reply in the link's output queue, the call, software, verified flag and filter on the link,
 * the frame counters and the log entry. The tests work on one client link and the global server
 * state, both set afresh by SetUp before each test. A line goes in through Offer, and its answer
 * is read back with Queued. Within a test, state carries over from line to line. Some checks
 * depend on that, such as a filter outliving a second login, while others clear the queue or the
 * link first.
 */
#include "server/client_login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frames/login.h"
#include "helpers/queued_output.h"
#include "support/console.h"
#include "support/text.h"
#include "server/link_roles.h"

namespace {

// The link has no socket: replies are read straight from its output queue, so no connection is
// needed.
class LoginTest : public ::testing::Test {
 protected:
  // The LoginLines test also calls this directly, once per table row, so it must put back
  // everything a login can change and not rely on a freshly built fixture.
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    TextAssign(server.settings.serverCall, "MYCALL-10");
    link = Link{};
    link.socket = -1;
    link.role = &kClientRole;
    // Sentinels: call must be rewritten with its own NUL; software must stay as it is
    // unless a vers part replaces it.
    std::memset(link.call, 'Z', sizeof link.call);
    TextAssign(link.software, "old");
  }
  void TearDown() override { ConsoleDiscard(); }

  // Offers the line as the line reader hands it over: the received bytes in a workLine-sized
  // buffer.
  bool Offer(const std::string& text) {
    // The filler behind the text makes a read past the span's end show up as '~' characters in the
    // results. The span's length comes from the text and not from the array, so the text must fit
    // in kLineSize.
    char line[kLineSize];
    std::memset(line, '~', sizeof line);
    TextAssign(line, std::span<const char>(text.c_str(), text.size() + 1));
    return HandleLogin(std::span<const char>(line, text.size()), &link, server.settings.serverCall);
  }
  std::string Queued() const { return QueuedText(link); }
  // Stops at the array's end as well as at a NUL: a call that no login has touched is full of
  // sentinels without a NUL and reads as exactly ten Z characters.
  std::string Text(std::span<const char> text) const {
    return std::string(text.data(), TextLength(text));
  }

  Link link;
};

TEST_F(LoginTest, LoginLines) {
  struct Case {
    const char* name;
    // The link is not reset between the two lines, so the row shows what a second login keeps and
    // what it replaces.
    const char* earlier;  // a login line sent before, or nullptr
    const char* line;
    // Taken means the line goes no further, not that it was answered: "uptime" and comment lines
    // are taken with nothing queued.
    bool taken;
    // When there is an earlier line, its reply stands first here, because the queue is not emptied
    // in between.
    const char* queued;  // the whole transmit buffer afterwards
    const char* call;
    const char* software;
    bool verified;
    const char* filter;  // the accepted filter text afterwards
  };
  // 13023 is the passcode of N0CALL, and the rows show it also verifies N0CALL-7 and n0call, so
  // neither the SSID nor the letter case counts. 327681 is 5 * 65536 + 1; it must be refused as
  // too large and not wrapped to a small number. The word "filter" is found even inside another
  // word: "vers myfilter 1.0" leaves the software "my" and offers "1.0" as a filter term, which is
  // refused.
  const Case cases[] = {
      {"verified with filter", nullptr, "user N0CALL-7 pass 13023 vers SomeClient 1.2 filter m/50",
       true, "# logresp N0CALL-7 verified, server MYCALL-10 filter m/50\r\n", "N0CALL-7",
       "SomeClient 1.2", true, "m/50"},
      {"unverified, no filter", nullptr, "user N0CALL pass 12345", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "old", false, ""},
      {"no pass part", nullptr, "user N0CALL vers x", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "x", false, ""},
      {"leading and repeated spaces", nullptr, "   user   n0call   pass   13023   vers   a b  ",
       true, "# logresp n0call verified, server MYCALL-10\r\n", "n0call", "a b", true, ""},
      {"negative passcode is unverified", nullptr, "user N0CALL pass -13023", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "old", false, ""},
      {"pass without digits reads 0, vers still follows", nullptr, "user N0CALL pass vers x", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "x", false, ""},
      {"12-char call keeps 9, hides the rest", nullptr,
       "user ABCDEFGHIJKL pass 15082 vers x filter m/50", true,
       "# logresp ABCDEFGHI unverified, server MYCALL-10\r\n", "ABCDEFGHI", "old", false, ""},
      {"vers trimmed before filter", nullptr,
       "user N0CALL pass 13023 vers SomeClient 1.2 filter r/48.1/11.6/25", true,
       "# logresp N0CALL verified, server MYCALL-10 filter r/48.1/11.6/25\r\n", "N0CALL",
       "SomeClient 1.2", true, "r/48.1/11.6/25"},
      {"filter inside the software name", nullptr, "user N0CALL pass 13023 vers myfilter 1.0", true,
       "# logresp N0CALL verified, server MYCALL-10\r\n# filter term not understood: 1.0\r\n",
       "N0CALL", "my", true, ""},
      {"a line ending in the start of \"filter\" keeps it in the software", nullptr,
       "user N0CALL vers abc fil", true, "# logresp N0CALL unverified, server MYCALL-10\r\n",
       "N0CALL", "abc fil", false, ""},
      {"vers of 30 keeps 20", nullptr, "user N0CALL vers 123456789012345678901234567890", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "12345678901234567890", false,
       ""},
      {"later login keeps the filter", "user N0CALL pass 1 filter m/50", "user N0CALL-2 pass 2",
       true,
       "# logresp N0CALL unverified, server MYCALL-10 filter m/50\r\n"
       "# logresp N0CALL-2 unverified, server MYCALL-10 filter m/50\r\n",
       "N0CALL-2", "old", false, "m/50"},
      {"a new filter replaces the earlier one, refused terms named after the logresp",
       "user N0CALL filter m/50", "user N0CALL filter x/5 b/N0CALL m/", true,
       "# logresp N0CALL unverified, server MYCALL-10 filter m/50\r\n"
       "# logresp N0CALL unverified, server MYCALL-10 filter b/N0CALL\r\n"
       "# filter term not understood: x/5\r\n"
       "# filter term not understood: m/\r\n",
       "N0CALL", "old", false, "b/N0CALL"},
      {"every term refused: no filter", "user N0CALL filter m/50", "user N0CALL filter x/5", true,
       "# logresp N0CALL unverified, server MYCALL-10 filter m/50\r\n"
       "# logresp N0CALL unverified, server MYCALL-10\r\n"
       "# filter term not understood: x/5\r\n",
       "N0CALL", "old", false, ""},
      {"receive-only passcode, vers and filter still read", nullptr,
       "user N0CALL pass -1 vers aprslib 0.7.2 filter r/49.05/-72.02/100 t/m", true,
       "# logresp N0CALL unverified, server MYCALL-10 filter r/49.05/-72.02/100 t/m\r\n", "N0CALL",
       "aprslib 0.7.2", false, "r/49.05/-72.02/100 t/m"},
      {"malformed passcode, the rest still read", nullptr,
       "user N0CALL pass 12a4 vers x filter m/5", true,
       "# logresp N0CALL unverified, server MYCALL-10 filter m/5\r\n", "N0CALL", "x", false, "m/5"},
      {"hostile bytes in a refused term are shown escaped", nullptr,
       "user N0CALL filter b/\x01\x7f\xff", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n"
       "# filter term not understood: b/<01><7F><FF>\r\n",
       "N0CALL", "old", false, ""},
      {"six digits past 15 bits: unverified, vers still read", nullptr,
       "user N0CALL pass 327681 vers x", true, "# logresp N0CALL unverified, server MYCALL-10\r\n",
       "N0CALL", "x", false, ""},
      {"six digits with a leading zero still verify", nullptr, "user N0CALL pass 013023 vers x",
       true, "# logresp N0CALL verified, server MYCALL-10\r\n", "N0CALL", "x", true, ""},
      {"empty call", nullptr, "user ", true, "# logresp  unverified, server MYCALL-10\r\n", "",
       "old", false, ""},
      {"control byte ends the call", nullptr, "user N0\tCALL pass 13023", true,
       "# logresp N0 unverified, server MYCALL-10\r\n", "N0", "old", false, ""},
      {"high bytes are call characters", nullptr, "user \xc3\xa9X", true,
       "# logresp \xc3\xa9X unverified, server MYCALL-10\r\n", "\xc3\xa9X", "old", false, ""},
      {"carriage return ends the software", nullptr, "user N0CALL vers abc\r", true,
       "# logresp N0CALL unverified, server MYCALL-10\r\n", "N0CALL", "abc", false, ""},
      {"USER upper case goes on", nullptr, "USER N0CALL pass 13023", false, "", "ZZZZZZZZZZ", "old",
       false, ""},
      {"frame line goes on", nullptr, "N0CALL>APRS:>hello", false, "", "ZZZZZZZZZZ", "old", false,
       ""},
      {"uptime taken silently", nullptr, "uptime", true, "", "ZZZZZZZZZZ", "old", false, ""},
      {"user without its space taken silently", nullptr, "userN0CALL pass 13023", true, "",
       "ZZZZZZZZZZ", "old", false, ""},
      {"comment taken silently", nullptr, "  # filter m/50", true, "", "ZZZZZZZZZZ", "old", false,
       ""},
      {"empty line goes on", nullptr, "", false, "", "ZZZZZZZZZZ", "old", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, not per row; without this call the login, filter and
    // queued replies of one row would leak into the next.
    SetUp();
    if (c.earlier != nullptr) {
      ASSERT_TRUE(Offer(c.earlier));
    }
    EXPECT_EQ(Offer(c.line), c.taken);
    EXPECT_EQ(Queued(), c.queued);
    EXPECT_EQ(Text(link.call), c.call);
    EXPECT_EQ(Text(link.software), c.software);
    EXPECT_EQ(link.verified, c.verified);
    EXPECT_STREQ(link.filter.text, c.filter);
    // Every reply line counts as one transmitted frame, so the expected count is the number of
    // line ends. The row with two refused terms after an earlier login has four: two logresp lines
    // and two term lines.
    std::string queued = c.queued;
    uint32_t lines = 0;
    for (std::size_t at = queued.find("\r\n"); at != std::string::npos;
         at = queued.find("\r\n", at + 2))
      ++lines;
    EXPECT_EQ(link.counts.txFrames, lines);
  }
}

TEST_F(LoginTest, FilterCommandReplacesTheFilterOfALoggedInClient) {
  // Empties the queue first, so that each check sees only the answer to its own command. The frame
  // counter is not reset by this.
  auto Command = [this](const std::string& text) {
    OutputClear(link.output);
    return HandleFilterCommand(std::span<const char>(text.data(), text.size()), &link);
  };
  // Before a login the line is no request: it goes on (and is dropped as a comment).
  EXPECT_FALSE(Command("#filter m/50"));
  EXPECT_EQ(Queued(), "");
  ASSERT_TRUE(Offer("user N0CALL pass -1 filter m/10"));

  struct Case {
    // A std::string and not a C string, because the last row has a NUL inside its 17 bytes that
    // must reach the handler and come back as <00>.
    std::string line;
    bool taken;
    const char* queued;
    const char* filter;
  };
  // The rows run in order on one link. The command word must be followed by a space or the end of
  // the line, so "#filterx" and "#filter?" are not taken. With no terms behind it, it is taken and
  // clears the filter.
  const Case cases[] = {
      {"#filter r/49.05/-72.02/100   b/N0CALL*", true,
       "# filter r/49.05/-72.02/100 b/N0CALL* active\r\n", "r/49.05/-72.02/100 b/N0CALL*"},
      {"#filter t/m x/1\r", true, "# filter t/m active\r\n# filter term not understood: x/1\r\n",
       "t/m"},
      {"#filter", true, "# filter  active\r\n", ""},
      {"#filter m/5", true, "# filter m/5 active\r\n", "m/5"},
      {"#filter ", true, "# filter  active\r\n", ""},
      {"#filter? m/7", false, "", ""},
      {"#filterx", false, "", ""},
      {"# filter m/7", false, "", ""},
      {std::string("#filter m/1 b/A\0B", 17), true,
       "# filter m/1 active\r\n# filter term not understood: b/A<00>B\r\n", "m/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Command(c.line), c.taken);
    EXPECT_EQ(Queued(), c.queued);
    // For lines that are not taken the filter column states no expectation.
    if (c.taken) {
      EXPECT_STREQ(link.filter.text, c.filter);
    }
  }

  // Many refused terms: the first ones by name, then the count of the rest.
  std::string many = "#filter";
  // Twelve refused terms, x/0 to x/11: the first eight, up to x/7, are named and the remaining
  // four only counted, which keeps the answer to one command short.
  for (int k = 0; k < 12; ++k) many += " x/" + std::to_string(k);
  // The counter has been running since the login, so only the difference belongs to this command.
  uint32_t before = link.counts.txFrames;
  ASSERT_TRUE(Command(many));
  const std::string tail = "x/7\r\n# filter terms not understood: 4 more\r\n";
  EXPECT_TRUE(Queued().ends_with(tail)) << Queued();
  EXPECT_EQ(link.counts.txFrames - before, 10u);  // the answer, 8 terms by name, the count
}

TEST_F(LoginTest, EmptyServerCallEndsReplyAfterServer) {
  TextClear(server.settings.serverCall);
  EXPECT_TRUE(Offer("user N0CALL pass 1"));
  EXPECT_EQ(Queued(), "# logresp N0CALL unverified, server \r\n");
}

TEST_F(LoginTest, LogEntryIsReplyWithSoftwareAndNoPasscode) {
  server.log.verbose = true;  // the log entry is echoed on the console
  StartLog(server.log);
  EXPECT_TRUE(Offer("user N0CALL-7 pass 13023 vers SomeClient 1.2 filter m/50"));
  EXPECT_EQ(std::string(ConsolePending()),
            "# logresp N0CALL-7 verified, server MYCALL-10 filter m/50 vers: SomeClient 1.2\n");
  ConsoleDiscard();

  // A fresh link drops the software and filter of the first login, which would otherwise appear in
  // the second entry too. With no software given, the entry has no "vers:" part.
  link = Link{};
  link.role = &kClientRole;
  link.socket = -1;
  EXPECT_TRUE(Offer("user N0CALL pass 24680"));
  EXPECT_EQ(std::string(ConsolePending()), "# logresp N0CALL unverified, server MYCALL-10\n");
  EXPECT_EQ(Queued().find("24680"), std::string::npos);
}

TEST_F(LoginTest, ReplyThatDoesNotFitIsDroppedButLoginStands) {
  // The reply would be 57 bytes with its line end. It must be dropped whole and counted as one
  // drop, with no part of it queued.
  link.output.limit = 20;
  EXPECT_TRUE(Offer("user N0CALL pass 13023 vers v filter m/50"));
  EXPECT_EQ(link.output.queued, 0u);
  EXPECT_EQ(link.counts.txFrames, 0u);
  EXPECT_EQ(link.counts.txDrops, 1u);
  EXPECT_TRUE(link.verified);
  EXPECT_EQ(Text(link.software), "v");
  EXPECT_STREQ(link.filter.text, "m/50");
}

TEST_F(LoginTest, OnlyFirstTenLoginLinesAreAnswered) {
  server.log.verbose = true;
  StartLog(server.log);
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    DropQueued(link);
    ConsoleDiscard();
    // None of the passcodes 1 to 10 belongs to N0CALL, so the link is still unverified when the
    // allowance runs out.
    EXPECT_TRUE(Offer("user N0CALL pass " + std::to_string(n)));
    EXPECT_EQ(Queued(), "# logresp N0CALL unverified, server MYCALL-10\r\n");
    EXPECT_FALSE(ConsolePending().empty());
    // Lines that are no login lines do not use up the allowance.
    EXPECT_TRUE(Offer("# comment"));
    EXPECT_TRUE(Offer("uptime"));
  }
  EXPECT_EQ(link.loginLines, 10u);

  DropQueued(link);
  ConsoleDiscard();
  // Even the right passcode is no longer looked at: taken, unanswered, unlogged, no effect.
  EXPECT_TRUE(Offer("user N0CALL-9 pass 13023 vers late filter m/50"));
  EXPECT_EQ(link.output.queued, 0u);
  EXPECT_TRUE(ConsolePending().empty());
  EXPECT_FALSE(link.verified);
  EXPECT_EQ(Text(link.call), "N0CALL");
  EXPECT_EQ(Text(link.software), "old");
  EXPECT_STREQ(link.filter.text, "");
  // The refused eleventh login is not counted either; the counter stays at the limit.
  EXPECT_EQ(link.loginLines, 10u);
  // Other lines still go on to the frame checks.
  EXPECT_FALSE(Offer("N0CALL>APRS:>x"));
}

TEST_F(LoginTest, LineWithoutNulDoesNotReadKeywordsPastItsEnd) {
  // "user " and a call whose code is 0, filling the span exactly: the span's end must not be
  // taken for a pass part (value 0, which would verify this call) or a vers part.
  ASSERT_EQ(CallPasscode("A\xe2"
                         "2"),
            0u);
  // Passed directly and not through Offer, so there is neither a NUL nor filler behind the last
  // space, where a keyword would have to begin.
  const char line[] = {'u', 's', 'e', 'r', ' ', 'A', '\xe2', '2', ' '};
  EXPECT_TRUE(HandleLogin(line, &link, server.settings.serverCall));
  EXPECT_EQ(Text(link.call),
            "A\xe2"
            "2");
  EXPECT_FALSE(link.verified);
  EXPECT_EQ(Text(link.software), "old");
  EXPECT_EQ(Queued(),
            "# logresp A\xe2"
            "2 unverified, server MYCALL-10\r\n");
}

}  // namespace
