/*
 * Runs the same texts through the HTML, JSON and label forms of escaping and compares the results.
 * The forms share one signature, so a single helper can call them and return the bytes they add to
 * a fresh Answer.
 */
#include "support/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using PutForm = void (*)(Answer&, std::span<const char>);

std::string Escaped(PutForm form, const std::string& text) {
  Answer answer;
  // The span covers the whole string, including bytes behind an embedded NUL, so stopping at the
  // NUL is up to the form.
  form(answer, std::span<const char>(text.data(), text.size()));
  return answer.bytes;
}

struct Case {
  std::string text;
  const char* html;
  const char* json;  // with its quotes
  const char* label;
};

// One row per hostile byte or character, each form side by side.
const Case kCases[] = {
    {"N0CALL-9", "N0CALL-9", "\"N0CALL-9\"", "N0CALL-9"},
    {"<b>", "&lt;b&gt;", "\"<b>\"", "<b>"},
    {"a&b", "a&amp;b", "\"a&b\"", "a&b"},
    {"\"q\"", "&quot;q&quot;", "\"\\\"q\\\"\"", "\\\"q\\\""},
    {"it's", "it&#39;s", "\"it's\"", "it's"},
    {"back\\slash", "back\\slash", "\"back\\\\slash\"", "back\\\\slash"},
    {"line\nfeed", "line\nfeed", "\"line\\u000afeed\"", "line\\nfeed"},
    {"tab\there\r", "tab\there\r", "\"tab\\u0009here\\u000d\"", "tab?here?"},
    {"\x7f", "\x7f", "\"\\u007f\"", "?"},
    {"\x80", "\x80", "\"\\u0080\"", "\xc2\x80"},
    {"caf\xe9", "caf\xe9", "\"caf\\u00e9\"", "caf\xc3\xa9"},
    {"\xff", "\xff", "\"\\u00ff\"", "\xc3\xbf"},
    {"", "", "\"\"", ""},
    {std::string("cut\0after", 9), "cut", "\"cut\"", "cut"},  // a text ends at its NUL
};

TEST(Escape, EachFormStaysWellFormed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Escaped(PutHtml, c.text), c.html);
    EXPECT_EQ(Escaped(PutJsonString, c.text), c.json);
    EXPECT_EQ(Escaped(PutLabelValue, c.text), c.label);
  }
}

TEST(Escape, EveryByteGivesPlainAsciiJson) {
  std::string all;
  // Starts at 1 because a zero byte would end the text at once.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string json = Escaped(PutJsonString, all);
  for (char c : json) {
    EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    EXPECT_LT(static_cast<unsigned char>(c), 0x7fu);
  }
  EXPECT_EQ(json.substr(0, 8), "\"\\u0001\\");
  EXPECT_EQ(json.substr(json.size() - 7), "\\u00ff\"");
}

TEST(Escape, TextEndsAtTheSpanWithoutNul) {
  const char field[3] = {'<', 'a', '>'};  // a full field, no NUL
  Answer answer;
  PutHtml(answer, field);
  EXPECT_EQ(answer.bytes, "&lt;a&gt;");
}

}  // namespace
