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

// The path and the query of a target: the query is what follows the first "?"; of the part
// before it, origin form is the path as it is, absolute form the path from the first "/" after
// the authority ("/" when it has none).
void SplitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
  const std::size_t mark = target.find('?');
  query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (mark != std::string_view::npos) target = target.substr(0, mark);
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
  path = target;
}

}  // namespace

HttpRequest ParseRequestLine(std::span<const char> line) {
  HttpRequest request{RequestCheck::kMalformed, RequestMethod::kOther, {}, {}, false};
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
  std::string_view path;
  std::string_view query;
  SplitTarget(target, path, query);
  if (path.empty() || path[0] != '/') return request;

  request.path = path;
  request.query = query;
  request.method = method == "GET"    ? RequestMethod::kGet
                   : method == "HEAD" ? RequestMethod::kHead
                                      : RequestMethod::kOther;
  request.version11 = major == '1' && minor >= '1';
  request.check = major == '1' ? RequestCheck::kOk : RequestCheck::kBadVersion;
  return request;
}

bool QueryNumber(std::string_view query, std::string_view name, uint32_t limit, uint32_t& value) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.size() <= name.size() || pair.substr(0, name.size()) != name ||
        pair[name.size()] != '=') {
      continue;
    }
    const std::string_view digits = pair.substr(name.size() + 1);
    if (digits.empty()) return false;
    uint32_t number = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return false;
      // Held at the limit from the first digit that passes it, so no count of digits wraps.
      const uint64_t next = uint64_t{number} * 10 + static_cast<uint64_t>(c - '0');
      number = next > limit ? limit : static_cast<uint32_t>(next);
    }
    value = number;
    return true;
  }
  return false;
}
