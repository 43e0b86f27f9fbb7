// Fuzz entry point for HTTP request lines. The line is parsed from an exact-size copy of the
// input without a NUL, so a read past its end shows under the address sanitizer; a path it
// reports must start with "/" and lie inside the line (or be the constant "/"), its query must
// lie inside the line behind the path, and a number read from the query must keep its limit.
// The whole answer
// is then built for the line (against an empty server state): its header must end the field
// block, and its Content-Length must be the body's length except for HEAD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/http_server.h"
#include "server/server_state.h"
#include "services/http_request.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ResetServerState();
    server.now = 1000000000;
    server.startTime = server.now;
    return true;
  }();
  (void)ready;

  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const std::span<const char> line(exact.get(), size);
  const HttpRequest request = ParseRequestLine(line);
  if (request.check != RequestCheck::kMalformed) {
    Require(!request.path.empty() && request.path[0] == '/');
    const bool inside = request.path.data() >= line.data() &&
                        request.path.data() + request.path.size() <= line.data() + line.size();
    Require(inside || request.path == "/");
    for (char c : request.path) Require(c > ' ' && c < 0x7f && c != '?');
    Require(request.query.empty() ||
            (request.query.data() > line.data() &&
             request.query.data() + request.query.size() <= line.data() + line.size() &&
             request.query.data()[-1] == '?'));
    uint32_t value = 0;
    if (QueryNumber(request.query, "refresh", 3600, value)) Require(value <= 3600);
  }

  std::string header;
  Answer body;
  BuildHttpAnswer(line, header, body);
  Require(header.rfind("HTTP/1.1 ", 0) == 0);
  Require(header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0);
  Require(header.find("\r\n\r\n") == header.size() - 4);
  const std::string length = "\r\nContent-Length: " + std::to_string(body.bytes.size()) + "\r\n";
  if (request.check == RequestCheck::kMalformed || request.method != RequestMethod::kHead) {
    Require(header.find(length) != std::string::npos);
  } else {
    Require(body.bytes.empty());
  }
  return 0;
}
