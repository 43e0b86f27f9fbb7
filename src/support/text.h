// Bounded texts: fixed-capacity character arrays. A text is the bytes before the first NUL, or
// the whole array when it holds none. Every operation takes the capacity with the array (a
// std::span), so nothing is ever written past the end; what does not fit is cut without notice.
// A string literal converts to a span of its length plus one, so its own NUL ends it.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

// A NUL-terminated C string as a text: its characters and its NUL.
inline std::span<const char> CText(const char* text) { return {text, std::strlen(text) + 1}; }

// Index of the first NUL, or the capacity when the array holds none.
inline std::size_t TextLength(std::span<const char> text) {
  if (text.empty()) return 0;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
}

// dst receives the first min(length of src, capacity) characters of src, then a NUL when that is
// shorter than dst. Bytes behind that NUL are not touched.
inline void TextAssign(std::span<char> dst, std::span<const char> src) {
  if (dst.empty()) return;
  std::size_t n = TextLength(src);
  if (n > dst.size()) n = dst.size();
  std::memmove(dst.data(), src.data(), n);
  if (n < dst.size()) dst[n] = 0;
}

// src is added behind the text in dst; characters that do not fit are dropped; a NUL follows
// whenever the result is shorter than the array; a full dst is left unchanged.
inline void TextAppend(std::span<char> dst, std::span<const char> src) {
  std::size_t at = TextLength(dst);
  if (at >= dst.size()) return;
  std::size_t n = TextLength(src);
  if (n > dst.size() - at) n = dst.size() - at;
  std::memmove(dst.data() + at, src.data(), n);
  if (at + n < dst.size()) dst[at + n] = 0;
}

// False at the first index where the characters differ; true at an index where both hold NUL or
// when the end of the shorter array is reached with all characters equal.
inline bool TextEqual(std::span<const char> a, std::span<const char> b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// The ASCII upper-case form of c; every other byte as it is.
inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// True when both texts (each up to its NUL or capacity) have the same length and the same
// bytes, with the letters a to z equal to A to Z.
inline bool TextSameFolded(std::span<const char> a, std::span<const char> b) {
  std::size_t n = TextLength(a);
  if (TextLength(b) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Makes dst the empty text.
inline void TextClear(std::span<char> dst) {
  if (!dst.empty()) dst[0] = 0;
}

// The character at index i, or NUL when i lies at or beyond the capacity: lets parsers read one
// position ahead without a separate bounds test.
inline char TextAt(std::span<const char> text, std::size_t i) {
  return i < text.size() ? text[i] : 0;
}

// True for the decimal digits 0 to 9.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first index at or after i that does not hold a space (NUL beyond the capacity stops it).
inline std::size_t SkipSpaces(std::span<const char> text, std::size_t i) {
  while (TextAt(text, i) == ' ') ++i;
  return i;
}

// True when the text at start holds the word's characters (up to its NUL). Also true when the
// text's capacity runs out before the word does: a caller that needs the whole word inside the
// text uses TextStartsWith.
inline bool MatchAt(std::span<const char> text, std::size_t start, std::span<const char> word) {
  std::size_t n = TextLength(word);
  for (std::size_t k = 0; k < n; ++k) {
    if (start >= text.size() || k >= text.size() - start) return true;
    if (text[start + k] != word[k]) return false;
  }
  return true;
}

// True when the whole word (up to its NUL) stands in the text at start, inside its capacity.
inline bool TextStartsWith(std::span<const char> text, std::size_t start,
                           std::span<const char> word) {
  std::size_t n = TextLength(word);
  return start <= text.size() && n <= text.size() - start && MatchAt(text, start, word);
}
