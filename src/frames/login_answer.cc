#include "frames/login_answer.h"

#include "support/text.h"

namespace {

constexpr char kPrefix[] = "# logresp ";
constexpr char kVerifiedWord[] = "verified,";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the bytes [at, end) begin with the word (without its NUL).
bool WordAt(std::span<const char> line, std::size_t at, std::size_t end,
            std::span<const char> word) {
  const std::size_t n = TextLength(word);
  if (at > end || end - at < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[at + i] != word[i]) return false;
  }
  return true;
}

}  // namespace

LogrespResult ParseLogresp(std::span<const char> line, std::span<const char> call) {
  const std::size_t end = TextLength(line);
  if (!WordAt(line, 0, end, kPrefix)) return LogrespResult::kNotAnswer;
  std::size_t at = TextLength(kPrefix);

  // The call, compared as it goes; it ends at the first blank.
  const std::size_t callLength = TextLength(call);
  std::size_t i = 0;
  for (; at + i < end && line[at + i] != ' '; ++i) {
    if (i >= callLength || Upper(line[at + i]) != Upper(call[i])) return LogrespResult::kUnverified;
  }
  if (i != callLength || callLength == 0 || at + i >= end) return LogrespResult::kUnverified;
  at += i + 1;

  // "verified," must be a word of its own: "unverified," does not contain it at this place.
  if (!WordAt(line, at, end, kVerifiedWord)) return LogrespResult::kUnverified;
  return LogrespResult::kVerified;
}
