/*
 * Checks the answers built for HTTP request lines, without opening a socket. A fixture resets the
 * shared server state and fixes its clocks, then each test passes a request line to
 * BuildHttpAnswer and gets the header and body back as separate strings. One test runs a table of
 * paths, methods and refusals; the other compares HEAD with GET for the same path. Header values
 * are picked out by a small lookup that returns a marker when the field is absent.
 */
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <string>

#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr uint32_t kNow = 1000000500;

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = kNow;
    server.wallNow = 1797939123;
    // Set after the reset, so that the server counts as started 100 before now.
    server.startTime = kNow - 100;
    TextAssign(server.settings.serverCall, "N0CALL-10");
  }

  struct Reply {
    std::string header;
    std::string body;
  };
  // The span covers the characters of the line without a terminating NUL; a request line keeps its
  // carriage return but has no line feed.
  Reply Ask(const std::string& line) {
    std::string header;
    Answer body;
    BuildHttpAnswer(std::span<const char>(line.data(), line.size()), header, body);
    return {header, body.bytes};
  }
};

// The value of a header field, or "<missing>".
std::string Field(const std::string& header, const std::string& name) {
  const std::size_t at = header.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<missing>";
  // Skips the leading CR LF, the name, the colon and the space: for "Allow" the value starts 5 + 4
  // = 9 past the match.
  const std::size_t start = at + name.size() + 4;
  return header.substr(start, header.find("\r\n", start) - start);
}

TEST_F(HttpServerTest, EveryPathMethodAndRefusal) {
  struct Case {
    const char* line;
    const char* status;
    const char* type;
    const char* bodyStart;  // nullptr: no body (HEAD)
  };
  // Paths must match exactly: a query after /metrics is accepted, but a trailing slash or a "/./"
  // gives 404. A line without a version is a 400, an unsupported version a 505.
  const Case cases[] = {
      {"GET / HTTP/1.1\r", "200 OK", "text/html; charset=iso-8859-1", "<!DOCTYPE HTML"},
      {"GET /status.json HTTP/1.0\r", "200 OK", "application/json", "{\"schema\":1,"},
      {"GET /metrics HTTP/1.1\r", "200 OK", "text/plain; version=0.0.4; charset=utf-8",
       "# HELP tarvane_info "},
      {"GET /metrics?name[]=x HTTP/1.1\r", "200 OK", "text/plain; version=0.0.4; charset=utf-8",
       "# HELP tarvane_info "},
      {"HEAD /status.json HTTP/1.1\r", "200 OK", "application/json", nullptr},
      {"GET /index.html HTTP/1.1\r", "404 Not Found", "text/plain; charset=us-ascii",
       "404 Not Found\n"},
      {"GET /metrics/ HTTP/1.1\r", "404 Not Found", "text/plain; charset=us-ascii",
       "404 Not Found\n"},
      {"GET /./metrics HTTP/1.1\r", "404 Not Found", "text/plain; charset=us-ascii",
       "404 Not Found\n"},
      {"HEAD /x HTTP/1.1\r", "404 Not Found", "text/plain; charset=us-ascii", nullptr},
      {"DELETE / HTTP/1.1\r", "405 Method Not Allowed", "text/plain; charset=us-ascii",
       "405 Method Not Allowed\n"},
      {"GET / HTTP/3.0\r", "505 HTTP Version Not Supported", "text/plain; charset=us-ascii",
       "505 HTTP Version Not Supported\n"},
      {"GET /\r", "400 Bad Request", "text/plain; charset=us-ascii", "400 Bad Request\n"},
      {"\x16\x03\x01\x02", "400 Bad Request", "text/plain; charset=us-ascii", "400 Bad Request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Reply reply = Ask(c.line);
    EXPECT_EQ(reply.header.substr(0, reply.header.find("\r\n")),
              std::string("HTTP/1.1 ") + c.status);
    EXPECT_EQ(Field(reply.header, "Content-Type"), c.type);
    EXPECT_EQ(Field(reply.header, "Cache-Control"), "no-store");
    EXPECT_EQ(Field(reply.header, "Connection"), "close");
    // rfind with position 0 tests for a prefix, so Allow must be present on a 405 and absent from
    // every other status.
    EXPECT_EQ(Field(reply.header, "Allow"),
              std::string(c.status).rfind("405", 0) == 0 ? "GET, HEAD" : "<missing>");
    EXPECT_EQ(reply.header.substr(reply.header.size() - 4), "\r\n\r\n");
    if (c.bodyStart == nullptr) {
      EXPECT_EQ(reply.body, "");
      // A HEAD answer has no body, yet its length field must not say 0, for a refusal such as 404
      // too.
      EXPECT_NE(Field(reply.header, "Content-Length"), "0");
    } else {
      EXPECT_EQ(reply.body.substr(0, std::string(c.bodyStart).size()), c.bodyStart);
      EXPECT_EQ(Field(reply.header, "Content-Length"), std::to_string(reply.body.size()));
    }
  }
}

TEST_F(HttpServerTest, HeadAnnouncesTheLengthOfWhatGetSends) {
  for (const char* path : {"/", "/status.json", "/metrics"}) {
    SCOPED_TRACE(path);
    const Reply get = Ask(std::string("GET ") + path + " HTTP/1.1\r");
    const Reply head = Ask(std::string("HEAD ") + path + " HTTP/1.1\r");
    EXPECT_EQ(Field(head.header, "Content-Length"), std::to_string(get.body.size()));
    // The whole headers can be compared because both requests see the same fixed clocks and state.
    EXPECT_EQ(head.header, get.header);
  }
}

}  // namespace
