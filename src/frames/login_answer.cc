#include "frames/login_answer.h"

#include "support/text.h"

namespace {

constexpr char kPrefix[] = "# logresp ";
constexpr char kVerifiedWord[] = "verified,";

}  // namespace

LogrespResult ParseLogresp(std::span<const char> line, std::span<const char> call) {
  const std::span<const char> text = line.first(TextLength(line));
  if (!TextStartsWith(text, 0, kPrefix)) return LogrespResult::kNotAnswer;

  // The call ends at the first blank; a blank must follow it.
  const std::size_t from = TextLength(kPrefix);
  std::size_t blank = from;
  while (blank < text.size() && text[blank] != ' ') ++blank;
  if (blank == from || blank == text.size() ||
      !TextSameFolded(text.subspan(from, blank - from), call)) {
    return LogrespResult::kUnverified;
  }
  // "verified," must be a word of its own: "unverified," does not contain it at this place.
  if (!TextStartsWith(text, blank + 1, kVerifiedWord)) return LogrespResult::kUnverified;
  return LogrespResult::kVerified;
}
