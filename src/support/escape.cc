#include "support/escape.h"

#include <cstddef>
#include <string_view>

#include "support/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kFormSize = 6;  // the longest replacement of one byte: \u00XX

// The text's bytes, up to its NUL or the end of the span.
std::string_view Bytes(std::span<const char> text) { return {text.data(), TextLength(text)}; }

// Writes the text through form, which gives the replacement of a byte (built in scratch when
// needed) or a view without data for a byte that stands for itself. Runs of such bytes go out
// in one Put each.
template <typename Form>
void PutThrough(Answer& answer, std::span<const char> text, Form form) {
  const std::string_view bytes = Bytes(text);
  char scratch[kFormSize];
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view replacement = form(bytes[i], scratch);
    if (replacement.data() == nullptr) continue;
    Put(answer, bytes.substr(run, i - run));
    Put(answer, replacement);
    run = i + 1;
  }
  Put(answer, bytes.substr(run));
}

std::string_view HtmlForm(char c, char (&)[kFormSize]) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

std::string_view JsonForm(char c, char (&scratch)[kFormSize]) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '"') return "\\\"";
  if (c == '\\') return "\\\\";
  if (byte >= 0x20 && byte < 0x7f) return {};
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = kHexDigits[byte >> 4];
  scratch[5] = kHexDigits[byte & 15];
  return {scratch, 6};
}

std::string_view LabelForm(char c, char (&scratch)[kFormSize]) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '\\') return "\\\\";
  if (c == '"') return "\\\"";
  if (c == '\n') return "\\n";
  if (byte < 0x20 || byte == 0x7f) return "?";
  if (byte < 0x80) return {};
  scratch[0] = static_cast<char>(0xc0 | (byte >> 6));
  scratch[1] = static_cast<char>(0x80 | (byte & 0x3f));
  return {scratch, 2};
}

}  // namespace

void PutHtml(Answer& answer, std::span<const char> text) { PutThrough(answer, text, HtmlForm); }

void PutJsonString(Answer& answer, std::span<const char> text) {
  Put(answer, "\"");
  PutThrough(answer, text, JsonForm);
  Put(answer, "\"");
}

void PutLabelValue(Answer& answer, std::span<const char> text) {
  PutThrough(answer, text, LabelForm);
}
