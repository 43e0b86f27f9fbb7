#include "frames/frame_check.h"

#include <cstdint>
#include <cstring>

#include "frames/dupe_filter.h"
#include "support/call_sign.h"
#include "support/position_decode.h"
#include "support/text.h"

namespace {

// What each form checks.
struct FormRules {
  int wordCount;            // the first wordCount path words are refused
  bool aprsIsGrammar;       // calls in the APRS-IS grammar, else in the radio one
  std::size_t pathEntries;  // most path entries of one header; 0: only the line bounds them
};
constexpr FormRules kRadioRules{5, false, 0};
constexpr FormRules kTcpRules{2, true, kTcpPathEntries};
static_assert(kRadioRules.wordCount <= static_cast<int>(kPathWordCount) &&
              kTcpRules.wordCount <= static_cast<int>(kPathWordCount));

const FormRules& RulesOf(FrameForm form) {
  return form == FrameForm::kRadio ? kRadioRules : kTcpRules;
}

// True when the line at p begins with the path word (byte for byte, or with letters compared
// without regard to case when anyCase). An empty word matches nothing, so a table that was
// never filled refuses nothing. Runs for every call of every header, so it stops at the first
// byte that differs.
bool BeginsWith(std::span<const char> line, std::size_t p, std::span<const char> word,
                bool anyCase) {
  if (word.empty() || word[0] == 0) return false;
  for (std::size_t k = 0; k < word.size() && word[k] != 0; ++k) {
    char c = TextAt(line, p + k);
    if (c != word[k] && !(anyCase && AsciiUpper(c) == AsciiUpper(word[k]))) return false;
  }
  return true;
}

}  // namespace

void FillPathWords(PathWords& words) {
  static constexpr const char* kWords[kPathWordCount] = {"NOGATE", "RFONLY", "TCPIP",
                                                         "TCPXX",  "q",      ""};
  for (std::size_t i = 0; i < kPathWordCount; ++i) TextAssign(words[i], CText(kWords[i]));
}

const char* TagOf(FrameResult result) {
  for (const FrameResultTag& entry : kFrameResultTags) {
    if (entry.result == result) return entry.tag;
  }
  return "   :";
}

bool CheckCall(std::span<const char> line, std::size_t& p, CallPlace place, FrameForm form,
               const PathWords& words, std::size_t& callEnd) {
  const FormRules& rules = RulesOf(form);
  // The APRS-IS grammar admits lower case, so there "nogate" means what NOGATE does.
  for (int w = 0; w < rules.wordCount; ++w) {
    if (BeginsWith(line, p, words[w], rules.aprsIsGrammar)) return false;
  }

  // After the source a q construct (qA and a letter) may stand where a call would. In the
  // APRS-IS grammar "q" would begin a call; there it begins a q construct or nothing.
  if (place != CallPlace::kSource && TextAt(line, p) == 'q') {
    if (TextAt(line, p + 1) == 'A' && static_cast<unsigned char>(TextAt(line, p + 2)) >= 'A') {
      p += 3;
      callEnd = p;
      if (!ReadSsid(line, p)) return false;
    } else if (rules.aprsIsGrammar) {
      return false;
    } else if (!ReadCallSign(line, p, false, callEnd)) {
      return false;
    }
  } else if (rules.aprsIsGrammar) {
    if (!ReadAprsIsCall(line, p, callEnd)) return false;
  } else if (!ReadCallSign(line, p, place == CallPlace::kSource, callEnd)) {
    return false;
  }
  if (place == CallPlace::kPath && TextAt(line, p) == '*') ++p;
  return true;
}

FrameResult CheckFrame(std::span<char> line, std::span<const char> qText, FrameForm form,
                       const PathWords& words, FrameInfo& info, DupeFilter* dupes, uint32_t now) {
  info.position = Position{0.0f, 0.0f};
  info.packetStart = 0;
  const FormRules& rules = RulesOf(form);

  std::size_t q = TextLength(qText);
  std::size_t length = TextLength(line);
  // Room for the q-construct, CR, LF and the NUL behind the line as it stands.
  if (length == 0 || length + q + 3 + 1 > line.size()) return FrameResult::kLength;
  if (line[0] == '#') return FrameResult::kComment;

  // The headers are read through this view, so nothing behind the line's NUL is looked at.
  std::span<const char> text(line.data(), length);

  std::size_t header = 0;     // start of the header being checked
  std::size_t colon = 0;      // colon of the innermost header: where the q-construct goes
  std::size_t dest = 0;       // destination start of the innermost header
  std::size_t destEnd = 0;    // end of its destination call, before the SSID
  std::size_t infoStart = 0;  // information field of the innermost header
  for (;;) {
    std::size_t p = header;
    std::size_t callEnd = 0;
    if (!CheckCall(text, p, CallPlace::kSource, form, words, callEnd)) return FrameResult::kCall;
    if (TextAt(text, p) != '>') return FrameResult::kSyntax;
    // Each header overwrites the source call, so the innermost one stays: the position below
    // comes from the innermost header too, and the line reader takes it as the client's own
    // only when this call is the client's, so call and position must belong to the same frame.
    std::size_t n = p - header < kCallSize - 1 ? p - header : kCallSize - 1;
    std::memcpy(info.srcCall, text.data() + header, n);
    info.srcCall[n] = 0;

    dest = p + 1;
    p = dest;
    if (!CheckCall(text, p, CallPlace::kDestination, form, words, destEnd)) {
      return FrameResult::kCall;
    }
    std::size_t entries = 0;
    while (TextAt(text, p) == ',') {
      // One entry too many stands where the colon is required.
      if (rules.pathEntries != 0 && ++entries > rules.pathEntries) return FrameResult::kSyntax;
      ++p;
      if (!CheckCall(text, p, CallPlace::kPath, form, words, callEnd)) return FrameResult::kCall;
    }
    if (TextAt(text, p) != ':') return FrameResult::kSyntax;
    colon = p;

    infoStart = p + 1;
    if (TextAt(text, infoStart) != '}') break;
    header = infoStart + 1;  // a third-party frame: check its own header
  }

  info.dataType = TextAt(text, infoStart);
  if (info.dataType == '?') return FrameResult::kQuery;

  // The line's NUL lies inside the array (the length test above), so the search stops there.
  std::size_t end =
      infoStart < length ? infoStart + std::strcspn(line.data() + infoStart, "\r\n") : infoStart;

  // The length test above already guarantees this; it keeps every write below inside the span
  // even if that test changes, and is made before anything is recorded or written.
  if (end + 3 + q > line.size() || colon >= end) return FrameResult::kLength;

  if (dupes != nullptr && IsDuplicate(*dupes, text, header, destEnd, infoStart, end, now)) {
    return FrameResult::kDuplicate;
  }
  // The decoder sees the line up to its NUL, and ends the information field at its first CR or
  // LF itself.
  DecodePosition(info.position, line, dest, infoStart);

  // Whatever followed the first CR or LF is cut off.
  line[end] = '\r';
  line[end + 1] = '\n';
  line[end + 2] = 0;
  if (q > 0) {
    std::memmove(line.data() + colon + q, line.data() + colon, end + 3 - colon);
    std::memcpy(line.data() + colon, qText.data(), q);
  }
  info.packetStart = header;
  return FrameResult::kAccepted;
}

void CutToInnermostPacket(std::span<char> line, FrameInfo& info) {
  const std::size_t start = info.packetStart;
  info.packetStart = 0;
  if (start == 0 || start >= line.size()) return;
  const std::size_t length = TextLength(line.subspan(start));
  std::memmove(line.data(), line.data() + start, length);
  line[length] = 0;  // length < line.size() - start
}

Traffic RadioTraffic(FrameResult result) {
  switch (result) {
    case FrameResult::kAccepted:
      return Traffic::kRadioAccepted;
    case FrameResult::kSyntax:
      return Traffic::kRadioSyntax;
    case FrameResult::kLength:
      return Traffic::kRadioLength;
    case FrameResult::kCall:
      return Traffic::kRadioCall;
    case FrameResult::kQuery:
      return Traffic::kRadioQuery;
    case FrameResult::kDuplicate:
      return Traffic::kRadioDuplicate;
    case FrameResult::kComment:
      return Traffic::kRadioComment;
  }
  return Traffic::kRadioSyntax;
}
