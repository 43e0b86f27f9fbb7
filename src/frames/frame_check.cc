#include "frames/frame_check.h"

#include <cstdint>
#include <cstring>

#include "frames/dupe_filter.h"
#include "support/call_sign.h"
#include "support/position_decode.h"
#include "support/text.h"

namespace {

// True when the line at p begins with the path word (byte for byte). An empty word matches
// nothing, so a table that was never filled refuses nothing. Runs for every call of every
// header, so it stops at the first byte that differs.
bool BeginsWith(std::span<const char> line, std::size_t p, std::span<const char> word) {
  if (word.empty() || word[0] == 0) return false;
  for (std::size_t k = 0; k < word.size() && word[k] != 0; ++k) {
    if (TextAt(line, p + k) != word[k]) return false;
  }
  return true;
}

}  // namespace

const char* TagOf(FrameResult result) {
  for (const FrameResultTag& entry : kFrameResultTags) {
    if (entry.result == result) return entry.tag;
  }
  return "   :";
}

bool CheckCall(std::span<const char> line, std::size_t& p, bool strict, bool starAllowed,
               int wordCount, std::size_t& callEnd) {
  if (wordCount > static_cast<int>(kPathWordCount)) wordCount = static_cast<int>(kPathWordCount);
  for (int w = 0; w < wordCount; ++w) {
    if (BeginsWith(line, p, server.pathWords[w])) return false;
  }

  // Inside a path a q-construct (qA and a letter) stands where a call would.
  if (!strict && TextAt(line, p) == 'q' && TextAt(line, p + 1) == 'A' &&
      static_cast<unsigned char>(TextAt(line, p + 2)) >= 'A') {
    p += 3;
    callEnd = p;
    if (!ReadSsid(line, p)) return false;
  } else if (!ReadCallSign(line, p, strict, callEnd)) {
    return false;
  }
  if (starAllowed && TextAt(line, p) == '*') ++p;
  return true;
}

FrameResult CheckFrame(std::span<char> line, std::span<const char> qText, int wordCount,
                       FrameInfo& info, DupeCheck dupes) {
  info.position = Position{0.0f, 0.0f};

  std::size_t q = TextLength(qText);
  std::size_t length = TextLength(line);
  // Room for the q-construct, CR, LF and the NUL behind the line as it stands.
  if (length == 0 || length + q + 3 + 1 > line.size()) return FrameResult::kLength;
  if (line[0] == '#') return FrameResult::kComment;

  // The headers are read through this view, so nothing behind the line's NUL is looked at.
  std::span<const char> text(line.data(), length);

  std::size_t header = 0;     // start of the header being checked
  std::size_t colon = 0;      // colon of the outermost header: where the q-construct goes
  std::size_t dest = 0;       // destination start of the innermost header
  std::size_t destEnd = 0;    // end of its destination call, before the SSID
  std::size_t infoStart = 0;  // information field of the innermost header
  for (;;) {
    std::size_t p = header;
    std::size_t callEnd = 0;
    if (!CheckCall(text, p, true, false, wordCount, callEnd)) return FrameResult::kCall;
    if (TextAt(text, p) != '>') return FrameResult::kSyntax;
    // Each header overwrites the source call, so the innermost one stays: the position below
    // comes from the innermost header too, and the line reader takes it as the client's own
    // only when this call is the client's, so call and position must belong to the same frame.
    std::size_t n = p - header < kCallSize - 1 ? p - header : kCallSize - 1;
    std::memcpy(info.srcCall, text.data() + header, n);
    info.srcCall[n] = 0;

    dest = p + 1;
    p = dest;
    if (!CheckCall(text, p, false, false, wordCount, destEnd)) return FrameResult::kCall;
    while (TextAt(text, p) == ',') {
      ++p;
      if (!CheckCall(text, p, false, true, wordCount, callEnd)) return FrameResult::kCall;
    }
    if (TextAt(text, p) != ':') return FrameResult::kSyntax;
    if (colon == 0) colon = p;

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

  if (dupes == DupeCheck::kUse && IsDuplicate(text, header, destEnd, infoStart, end)) {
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
  return FrameResult::kAccepted;
}
