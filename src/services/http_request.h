// The request line of an HTTP/1.x request: method, target and version, checked byte by byte.
// The line reader hands it over without its line feed; a carriage return before it is allowed.
#pragma once

#include <cstddef>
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
  bool version11;  // HTTP/1.1 or a later minor version
};

// Reads the line (up to its NUL or the end of the span). Every byte of the line is looked at:
// methods are token characters, the target printable ASCII without spaces, one space between
// the three parts; anything else is kMalformed.
[[nodiscard]] HttpRequest ParseRequestLine(std::span<const char> line);
