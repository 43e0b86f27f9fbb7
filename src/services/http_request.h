// The request line of an HTTP/1.x request: method, target and version, checked byte by byte.
// The line reader hands it over without its line feed; a carriage return before it is allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class RequestCheck {
  kOk,
  kMalformed,   // not method SP target SP HTTP/d.d: answered 400
  kBadVersion,  // well-formed, but not HTTP/1.x: answered 505
};

enum class RequestMethod { kGet, kHead, kOther };

struct HttpRequest {
  RequestCheck check;
  RequestMethod method;
  // The path of the target: from its first "/" up to (without) a query or the end; absolute
  // targets (http://host/path) give their path, "/" when they have none. Points into the line,
  // except for that "/", which is a constant.
  std::string_view path;
  // What follows the first "?" of the target, without the "?"; empty when there is none.
  // Points into the line.
  std::string_view query;
  bool version11;  // HTTP/1.1 or a later minor version
};

// Reads the line (up to its NUL or the end of the span). Every byte of the line is looked at:
// methods are token characters, the target printable ASCII without spaces, one space between
// the three parts; anything else is kMalformed.
[[nodiscard]] HttpRequest ParseRequestLine(std::span<const char> line);

// The number of the first pair name=value in a query ("a&refresh=30&b=2": "refresh" gives 30),
// held at most at limit. False when no pair has that name, or when the first one's value is
// empty or holds anything but the digits 0 to 9. Nothing is decoded: "%33" is no digit.
[[nodiscard]] bool QueryNumber(std::string_view query, std::string_view name, uint32_t limit,
                               uint32_t& value);
