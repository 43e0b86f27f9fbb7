#include "services/http_request.h"

#include "support/text.h"

namespace {

// The token characters of RFC 9110: letters, digits and !#$%&'*+-.^_`|~
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == allowed) return true;
  }
  return false;
}

// A visible ASCII character (what a request target may hold).
bool IsTargetChar(char c) { return c > ' ' && c < 0x7f; }

// The path of a target: origin form as it is, absolute form from the first "/" after the
// authority; the query (from "?") is not part of it.
std::string_view PathOf(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() >= kScheme.size()) {
    bool absolute = true;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
      char c = target[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kScheme[i]) absolute = false;
    }
    if (absolute) {
      const std::size_t slash = target.find('/', kScheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  const std::size_t query = target.find('?');
  return query == std::string_view::npos ? target : target.substr(0, query);
}

}  // namespace

HttpRequest ParseRequestLine(std::span<const char> line) {
  HttpRequest request{RequestCheck::kMalformed, RequestMethod::kOther, {}, false};
  std::string_view rest(line.data(), TextLength(line));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);

  std::size_t p = 0;
  while (p < rest.size() && IsTokenChar(rest[p])) ++p;
  if (p == 0 || p >= rest.size() || rest[p] != ' ') return request;
  const std::string_view method = rest.substr(0, p);
  rest.remove_prefix(p + 1);

  p = 0;
  while (p < rest.size() && IsTargetChar(rest[p])) ++p;
  if (p == 0 || p >= rest.size() || rest[p] != ' ') return request;
  const std::string_view target = rest.substr(0, p);
  rest.remove_prefix(p + 1);

  // HTTP/d.d and nothing after it.
  constexpr std::string_view kName = "HTTP/";
  if (rest.size() != kName.size() + 3 || rest.substr(0, kName.size()) != kName) return request;
  const char major = rest[kName.size()];
  const char minor = rest[kName.size() + 2];
  if (!IsDigit(major) || rest[kName.size() + 1] != '.' || !IsDigit(minor)) return request;
  // Only origin form ("/...") and absolute form name a resource here; "*" and others do not.
  const std::string_view path = PathOf(target);
  if (path.empty() || path[0] != '/') return request;

  request.path = path;
  request.method = method == "GET"    ? RequestMethod::kGet
                   : method == "HEAD" ? RequestMethod::kHead
                                      : RequestMethod::kOther;
  request.version11 = major == '1' && minor >= '1';
  request.check = major == '1' ? RequestCheck::kOk : RequestCheck::kBadVersion;
  return request;
}
