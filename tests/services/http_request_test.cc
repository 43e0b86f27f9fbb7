/*
 * Feeds request lines to ParseRequestLine and query strings to QueryNumber, and compares the
 * results with tables of expected values. The lines go in as spans with an explicit length, so a
 * NUL inside the text and a missing terminator are both part of what is tested. A malformed line
 * is compared by its check alone, while accepted lines and lines with a wrong version are also
 * compared by method, path, query and version flag. The last test parses plain char arrays that
 * hold no NUL, to pin where reading must stop.
 */
#include "services/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  // A std::string rather than a char pointer, because some rows hold a NUL inside the text. Those
  // rows give their length by hand: "GET / HTTP/1.1" is 14 bytes, the NUL and "junk" add 5, which
  // makes 19.
  std::string line;
  RequestCheck check;
  // Rows expected to be malformed still fill this in, but their value is never compared.
  RequestMethod method;
  const char* path;  // when kOk or kBadVersion
  // True for minor versions above zero as well as for 1.1 itself: the row with HTTP/1.9 expects
  // true, the one with HTTP/1.0 false.
  bool version11;
  const char* query = "";  // when kOk or kBadVersion
};

// One row per form and per hostile byte.
const Case kCases[] = {
    {"GET / HTTP/1.0\r", RequestCheck::kOk, RequestMethod::kGet, "/", false},
    {"GET / HTTP/1.1", RequestCheck::kOk, RequestMethod::kGet, "/", true},
    {"HEAD /metrics HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kHead, "/metrics", true},
    {"POST /status.json HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kOther, "/status.json",
     true},
    {"get / HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kOther, "/",
     true},  // methods are case-sensitive
    {"GET /status.json?x=1&y HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/status.json",
     true, "x=1&y"},
    {"GET /?/metrics HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/", true, "/metrics"},
    {"GET /?refresh=30?x HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/", true,
     "refresh=30?x"},
    {"GET /? HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/", true, ""},
    {"GET /../metrics HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/../metrics", true},
    {"GET http://example.net:14501/metrics?a HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet,
     "/metrics", true, "a"},
    {"GET HTTP://host HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/", true},
    {"GET http://host?refresh=9 HTTP/1.1\r", RequestCheck::kOk, RequestMethod::kGet, "/", true,
     "refresh=9"},
    {"GET / HTTP/1.9\r", RequestCheck::kOk, RequestMethod::kGet, "/", true},
    {"GET / HTTP/2.0\r", RequestCheck::kBadVersion, RequestMethod::kGet, "/", false},
    {"GET / HTTP/0.9\r", RequestCheck::kBadVersion, RequestMethod::kGet, "/", false},
    {"", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"\r", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / ", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /  HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET  / HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {" GET / HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / HTTP/1.1 ", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / HTTP/1.1\r\r", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / HTTP/1.10", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / HTTP/1.", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / HTTP/a.b", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET / http/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET * HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET metrics HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET\t/ HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"G(T / HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /\x7f HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /\x80 HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /\xff HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /\x01 HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {"GET /\r HTTP/1.1", RequestCheck::kMalformed, RequestMethod::kOther, "", false},
    {std::string("GET / HTTP/1.1\0junk", 19), RequestCheck::kOk, RequestMethod::kGet, "/",
     true},  // ends at NUL
    {std::string("GET /\0 HTTP/1.1", 15), RequestCheck::kMalformed, RequestMethod::kOther, "",
     false},
};

TEST(HttpRequest, RequestLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // The span covers size() bytes and leaves out the string's own terminator, so the parser has
    // to stop by length unless the row itself holds a NUL.
    const HttpRequest request =
        ParseRequestLine(std::span<const char>(c.line.data(), c.line.size()));
    EXPECT_EQ(request.check, c.check);
    // A line with a wrong version goes on to the comparisons below: its method, path and query
    // must still be filled in.
    if (c.check == RequestCheck::kMalformed) continue;
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.version11, c.version11);
  }
}

// The name must match whole and in the same case, and the first pair with that name decides even
// if its value is no number: "refresh=x&refresh=3" finds nothing.
TEST(HttpRequest, NumbersInTheQuery) {
  struct Case {
    const char* query;
    bool found;
    // Compared only when found is true; the zeros in the other rows are fillers.
    uint32_t value;
  };
  // The name "refresh", held at 3600.
  const Case cases[] = {
      {"refresh=30", true, 30},
      {"a=1&refresh=7&refresh=9", true, 7},  // the first pair decides
      {"refresh=0", true, 0},
      {"refresh=3600", true, 3600},
      {"refresh=3601", true, 3600},
      {"refresh=99999999999999999999999", true, 3600},  // no wrap, however many digits
      {"refresh=0000000000000000000000012", true, 12},
      {"x=1&refresh=5&", true, 5},
      {"", false, 0},
      {"refresh", false, 0},
      {"refresh=", false, 0},
      {"refresh=-5", false, 0},
      {"refresh=30s", false, 0},
      {"refresh=%33", false, 0},
      {"refresh=+3", false, 0},
      {"refresh= 3", false, 0},
      {"refreshx=3", false, 0},
      {"xrefresh=3", false, 0},
      {"Refresh=3", false, 0},
      {"refresh=x&refresh=3", false, 0},
      {"&&&", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A marker above the limit of 3600, so no successful call can produce it. If it is still there
    // after a failed lookup, the output was left untouched.
    uint32_t value = 4242;
    EXPECT_EQ(QueryNumber(c.query, "refresh", 3600, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : 4242u);
  }
  uint32_t value = 0;
  // With the limit at the top of the type, the clamp has to act before the arithmetic overflows.
  // The second number is ten times the first and would wrap to 4294967286 in 32 bits.
  EXPECT_TRUE(QueryNumber("n=4294967295", "n", UINT32_MAX, value));
  EXPECT_EQ(value, UINT32_MAX);
  EXPECT_TRUE(QueryNumber("n=42949672950", "n", UINT32_MAX, value));
  EXPECT_EQ(value, UINT32_MAX);
}

TEST(HttpRequest, ReadingStopsAtTheEndOfAFullSpan) {
  // A full line buffer without a NUL: the version is judged on the bytes inside it only.
  const char cut[] = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.'};
  // The array converts to a span of exactly 13 bytes that ends after the dot. A parser that looked
  // one byte further for the minor digit could accept whatever lies there.
  EXPECT_EQ(ParseRequestLine(cut).check, RequestCheck::kMalformed);
  const char whole[] = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1'};
  // The same bytes with the digit as the very last one: a line that fills its span needs neither a
  // carriage return nor a NUL to be accepted.
  EXPECT_EQ(ParseRequestLine(whole).check, RequestCheck::kOk);
}

}  // namespace
