#include "support/escape.h"

#include <cstddef>
#include <string_view>

#include "support/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The text's bytes, up to its NUL or the end of the span.
std::string_view Bytes(std::span<const char> text) { return {text.data(), TextLength(text)}; }

}  // namespace

void PutHtml(Answer& answer, std::span<const char> text) {
  for (char c : Bytes(text)) {
    switch (c) {
      case '&':
        Put(answer, "&amp;");
        break;
      case '<':
        Put(answer, "&lt;");
        break;
      case '>':
        Put(answer, "&gt;");
        break;
      case '"':
        Put(answer, "&quot;");
        break;
      case '\'':
        Put(answer, "&#39;");
        break;
      default:
        Put(answer, std::string_view(&c, 1));
        break;
    }
  }
}

void PutJsonString(Answer& answer, std::span<const char> text) {
  Put(answer, "\"");
  for (char c : Bytes(text)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      const char pair[2] = {'\\', c};
      Put(answer, std::string_view(pair, 2));
    } else if (byte < 0x20 || byte >= 0x7f) {
      const char form[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      Put(answer, std::string_view(form, 6));
    } else {
      Put(answer, std::string_view(&c, 1));
    }
  }
  Put(answer, "\"");
}

void PutLabelValue(Answer& answer, std::span<const char> text) {
  for (char c : Bytes(text)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      Put(answer, "\\\\");
    } else if (c == '"') {
      Put(answer, "\\\"");
    } else if (c == '\n') {
      Put(answer, "\\n");
    } else if (byte < 0x20 || byte == 0x7f) {
      Put(answer, "?");
    } else if (byte >= 0x80) {
      const char utf8[2] = {static_cast<char>(0xc0 | (byte >> 6)),
                            static_cast<char>(0x80 | (byte & 0x3f))};
      Put(answer, std::string_view(utf8, 2));
    } else {
      Put(answer, std::string_view(&c, 1));
    }
  }
}
