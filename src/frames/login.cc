#include "frames/login.h"

#include "support/text.h"

namespace {

constexpr uint32_t kPasscodeStart = 0x73e2;  // start value of the APRS-IS passcode hash
constexpr uint32_t kPasscodeMask = 0x7fff;   // passcodes are 15 bits
// Digits stop adding once the value cannot be a 15-bit code any more, so a long run of digits
// cannot overflow it.
constexpr uint32_t kPasscodeLimit = 32768;
constexpr std::size_t kCallChars = kCallSize - 1;

unsigned Code(std::span<const char> line, std::size_t i) {
  return static_cast<unsigned char>(TextAt(line, i));
}

// The passcode token at i ("-" and digits, or anything up to the next space), with i moved past
// it. "-1", the receive-only code, gives kReceiveOnly; anything else but plain digits, and a
// value above 15 bits, gives kNoPasscode. Neither matches any call.
uint32_t ReadPasscode(std::span<const char> line, std::size_t& i) {
  std::size_t start = i;
  uint32_t value = 0;
  bool digits = true;
  while (Code(line, i) > ' ') {
    char c = line[i];
    if (!IsDigit(c)) {
      digits = false;
    } else if (value < kPasscodeLimit) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    ++i;
  }
  if (i - start == 2 && line[start] == '-' && line[start + 1] == '1') return kReceiveOnly;
  if (!digits || i == start || value >= kPasscodeLimit) return kNoPasscode;
  return value;
}

}  // namespace

LoginLineKind ReadLoginLine(std::span<const char> line, LoginLine& login) {
  std::size_t i = SkipSpaces(line, 0);
  if (TextAt(line, i) == '#') return LoginLineKind::kComment;
  if (TextAt(line, i) != 'u') return LoginLineKind::kOther;
  // Keywords count only when the whole word lies inside the line: a line without a NUL must not
  // turn its end into a "pass" part of value 0 and so verify any call whose code is 0.
  if (!TextStartsWith(line, i, "user ")) return LoginLineKind::kNoLogin;
  login = LoginLine{};

  i = SkipSpaces(line, i + 5);
  const std::size_t callStart = i;
  while (i - callStart < kCallChars && Code(line, i) > ' ') ++i;
  login.call = line.subspan(callStart, i - callStart);
  i = SkipSpaces(line, i);

  if (TextStartsWith(line, i, "pass ")) {
    i = SkipSpaces(line, i + 5);
    // A pass part without a code: the next part follows at once.
    bool none = TextStartsWith(line, i, "vers ") || TextStartsWith(line, i, "filter ");
    if (!none) {
      login.passGiven = true;
      login.passcode = ReadPasscode(line, i);
    }
    i = SkipSpaces(line, i);
  }

  if (TextStartsWith(line, i, "vers ")) {
    i = SkipSpaces(line, i + 5);
    const std::size_t start = i;
    while (Code(line, i) >= ' ' && !TextStartsWith(line, i, "filter")) ++i;
    login.versGiven = true;
    login.software = line.subspan(start, i - start);
  }

  if (TextStartsWith(line, i, "filter ")) {
    login.filterGiven = true;
    login.filter = line.subspan(i + 7);
  }
  return LoginLineKind::kLogin;
}

uint32_t CallPasscode(std::span<const char> call) {
  uint32_t value = kPasscodeStart;
  for (std::size_t k = 0; k < call.size(); ++k) {
    unsigned c = static_cast<unsigned char>(call[k]);
    if (c == 0 || c == '-') break;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    value ^= (k % 2 == 0) ? c << 8 : c;
  }
  return value & kPasscodeMask;
}

void AppendShown(std::span<char> dst, std::span<const char> bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = TextLength(dst);
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    char form[5] = {c, 0, 0, 0, 0};
    if (b < ' ' || b > '~') {
      form[0] = '<';
      form[1] = kHex[b >> 4];
      form[2] = kHex[b & 15];
      form[3] = '>';
    }
    std::size_t n = TextLength(form);
    if (at + n + 3 > limit) {
      TextAppend(dst, "...");
      return;
    }
    TextAppend(dst, form);
    at += n;
  }
}
