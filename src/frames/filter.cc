#include "frames/filter.h"

#include <cstring>

#include "frames/station_table.h"
#include "support/distance.h"
#include "support/text.h"

namespace {

using Bytes = std::span<const char>;

constexpr double kIntegerDigitLimit = 3.4028236e36;  // integer digits past this are not added
constexpr std::size_t kFilterTextChars = kFilterEchoSize - 1;
constexpr std::size_t kEntryChars = 9;      // longest call or name in a list or f term
constexpr std::size_t kMaxNumbers = 4;      // numbers of the longest numeric term (a)
constexpr char kQLetters[] = "CXUoOSrRZI";  // letters a q construct may end in

// The bit of a data type letter (kTypeLetters), 0 for a letter that is none.
constexpr uint16_t TypeBit(char letter) {
  for (std::size_t bit = 0; kTypeLetters[bit] != 0; ++bit) {
    if (kTypeLetters[bit] == letter) return static_cast<uint16_t>(1u << bit);
  }
  return 0;
}

unsigned char ByteOf(char c) { return static_cast<unsigned char>(c); }

// A byte that may stand in a term: printable ASCII without the space.
bool TermByte(char c) { return ByteOf(c) > ' ' && ByteOf(c) < 0x7f; }

bool HasByte(Bytes text, char c) {
  for (char k : text) {
    if (k == c) return true;
  }
  return false;
}

bool SameFolded(Bytes a, Bytes b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// value begins with prefix, letters compared without regard to case.
bool BeginsFolded(Bytes value, Bytes prefix) {
  return value.size() >= prefix.size() && SameFolded(value.first(prefix.size()), prefix);
}

// A list entry against a call or name: equal, or for an entry ending in "*" a prefix.
bool EntryMatches(Bytes entry, Bytes value) {
  if (!entry.empty() && entry.back() == '*') {
    return BeginsFolded(value, entry.first(entry.size() - 1));
  }
  return SameFolded(entry, value);
}

// The "/"-separated pieces of a text, one by one.
struct Pieces {
  Bytes rest;
  bool done = false;

  bool Next(Bytes& piece) {
    if (done) return false;
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != '/') ++n;
    piece = rest.first(n);
    if (n == rest.size()) {
      done = true;
    } else {
      rest = rest.subspan(n + 1);
    }
    return true;
  }
};

Bytes Part(const Filter& filter, uint16_t start, uint16_t end) {
  return Bytes(filter.text).subspan(start, end - start);
}
Bytes Args(const Filter& filter, const FilterTerm& term) {
  return Part(filter, term.argStart, term.argEnd);
}
Bytes CallOf(const Filter& filter, const FilterTerm& term) {
  return Part(filter, term.callStart, term.callEnd);
}

// ---- Parsers: each reads the arguments after "k/" into the term. Offsets are relative to the
// arguments; the caller moves them to where the text is kept. ----

// Reads count numbers separated by "/" (one "/" after the last is allowed) into values.
bool ReadNumbers(Bytes args, double* values, std::size_t count) {
  Pieces pieces{args};
  Bytes piece;
  for (std::size_t k = 0; k < count; ++k) {
    if (!pieces.Next(piece) || !TextToReal(values[k], piece)) return false;
  }
  if (!pieces.Next(piece)) return true;
  return piece.empty() && !pieces.Next(piece);
}

bool Latitude(double degrees) { return degrees >= -90.0 && degrees <= 90.0; }
bool Longitude(double degrees) { return degrees >= -180.0 && degrees <= 180.0; }
// The degrees as read are the double nearest to the text's decimal, and a decoded station's
// degrees the double nearest to its exact value: through the same conversion, a station on an
// edge holds the edge's very float.
Position PointOf(double latitude, double longitudeEast) {
  return Position{RadiansFromDegrees(-longitudeEast), RadiansFromDegrees(latitude)};
}

bool ParseRange(FilterTerm& term, Bytes args, TermFault&) {
  double n[kMaxNumbers] = {};
  if (!ReadNumbers(args, n, 3) || !Latitude(n[0]) || !Longitude(n[1]) || n[2] < 0.0) return false;
  term.pointA = PointOf(n[0], n[1]);
  term.rangeKm = static_cast<float>(n[2]);
  return PositionIsSet(term.pointA);  // 0/0 names no place
}

bool ParseMyRange(FilterTerm& term, Bytes args, TermFault&) {
  double n[kMaxNumbers] = {};
  if (!ReadNumbers(args, n, 1) || n[0] < 0.0) return false;
  term.rangeKm = static_cast<float>(n[0]);
  return true;
}

bool ParseArea(FilterTerm& term, Bytes args, TermFault&) {
  double n[kMaxNumbers] = {};
  if (!ReadNumbers(args, n, 4)) return false;
  if (!Latitude(n[0]) || !Longitude(n[1]) || !Latitude(n[2]) || !Longitude(n[3])) return false;
  if (n[0] < n[2] || n[1] > n[3]) return false;  // north below south, or west east of east
  term.pointA = PointOf(n[0], n[1]);
  term.pointB = PointOf(n[2], n[3]);
  return PositionIsSet(term.pointA) && PositionIsSet(term.pointB);
}

// A station's call in f and t terms: 1 to 9 characters, no wildcard.
bool StationCall(Bytes call) {
  return !call.empty() && call.size() <= kEntryChars && !HasByte(call, '*');
}

// call/dist at the start of args.
bool ParseCallAndRange(FilterTerm& term, Bytes args, std::size_t offset) {
  Pieces pieces{args.subspan(offset)};
  Bytes call;
  Bytes range;
  if (!pieces.Next(call) || !pieces.Next(range) || !StationCall(call)) return false;
  Bytes extra;
  if (pieces.Next(extra) && (!extra.empty() || pieces.Next(extra))) return false;
  double km = 0.0;
  if (!TextToReal(km, range) || km < 0.0) return false;
  term.rangeKm = static_cast<float>(km);
  term.callStart = static_cast<uint16_t>(offset);
  term.callEnd = static_cast<uint16_t>(offset + call.size());
  return true;
}

bool ParseFriend(FilterTerm& term, Bytes args, TermFault&) {
  return ParseCallAndRange(term, args, 0);
}

bool ParseTypes(FilterTerm& term, Bytes args, TermFault&) {
  std::size_t n = 0;
  for (; n < args.size() && args[n] != '/'; ++n) {
    uint16_t bit = TypeBit(args[n]);
    if (bit == 0) return false;
    term.types = static_cast<uint16_t>(term.types | bit);
  }
  if (n == 0) return false;  // no type at all
  if (n == args.size()) return true;
  return ParseCallAndRange(term, args, n + 1);
}

// s/pri, s/pri/alt, s/pri/alt/over: runs of symbol characters; an overlay needs an alt list.
bool ParseSymbols(FilterTerm&, Bytes args, TermFault&) {
  Pieces pieces{args};
  Bytes piece;
  std::size_t count = 0;
  std::size_t chars = 0;
  bool altGiven = false;
  while (pieces.Next(piece)) {
    if (++count > 3) return false;
    if (count == 2) altGiven = !piece.empty();
    if (count == 3 && !piece.empty() && !altGiven) return false;
    chars += piece.size();
  }
  return chars > 0;
}

bool ParseQ(FilterTerm&, Bytes args, TermFault&) {
  Pieces pieces{args};
  Bytes letters;
  Bytes analysis;
  (void)pieces.Next(letters);
  for (char c : letters) {
    if (!HasByte(Bytes(kQLetters, sizeof kQLetters - 1), c)) return false;
  }
  if (!pieces.Next(analysis)) return !letters.empty();
  if (pieces.Next(analysis)) return false;
  return analysis.size() == 1 && (analysis[0] == 'I' || analysis[0] == 'i');
}

// A list of calls or names: 1 to kFilterEntryCount entries of 1 to 9 characters; with
// wildcards a "*" may end an entry that has something before it.
bool ParseList(Bytes args, bool wildcards, TermFault& fault) {
  Pieces pieces{args};
  Bytes entry;
  std::size_t count = 0;
  while (pieces.Next(entry)) {
    if (entry.empty() || entry.size() > kEntryChars + (wildcards && entry.back() == '*')) {
      return false;
    }
    std::size_t stars = 0;
    for (char c : entry) stars += c == '*';
    if (stars > 0 && (!wildcards || stars > 1 || entry.back() != '*' || entry.size() == 1)) {
      return false;
    }
    if (++count > kFilterEntryCount) {
      fault = TermFault::kTooManyEntries;
      return false;
    }
  }
  return true;
}
bool ParseCalls(FilterTerm&, Bytes args, TermFault& fault) { return ParseList(args, true, fault); }
bool ParsePrefixes(FilterTerm&, Bytes args, TermFault& fault) {
  return ParseList(args, false, fault);
}

// ---- Tests: whether the line matches one term. ----

bool Near(const Position& centre, const Position& pos, float rangeKm) {
  return PositionIsSet(pos) && PositionDistance(centre, pos) <= rangeKm;
}

bool NearStation(const Filter& filter, const FilterTerm& term, const FilterContext& c) {
  Position centre{};
  return StationPosition(c.stations, CallOf(filter, term), c.now, centre) &&
         Near(centre, c.fields.position, term.rangeKm);
}

bool TestRange(const FilterTerm& term, const Filter&, const FilterContext& c) {
  return Near(term.pointA, c.fields.position, term.rangeKm);
}

bool TestMyRange(const FilterTerm& term, const Filter&, const FilterContext& c) {
  return PositionIsSet(c.own) && Near(c.own, c.fields.position, term.rangeKm);
}

bool TestArea(const FilterTerm& term, const Filter&, const FilterContext& c) {
  const Position& pos = c.fields.position;
  // Longitudes are held west-positive, so the western edge (pointA) is the larger one.
  return PositionIsSet(pos) && pos.latitude <= term.pointA.latitude &&
         pos.latitude >= term.pointB.latitude && pos.longitude <= term.pointA.longitude &&
         pos.longitude >= term.pointB.longitude;
}

bool TestFriend(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return NearStation(filter, term, c);
}

// Whether an entry of the term's list matches value.
bool AnyEntry(const Filter& filter, const FilterTerm& term, Bytes value, bool prefixes = false) {
  if (value.empty()) return false;
  Pieces pieces{Args(filter, term)};
  Bytes entry;
  while (pieces.Next(entry)) {
    if (prefixes ? BeginsFolded(value, entry) : EntryMatches(entry, value)) return true;
  }
  return false;
}

// A third-party line also matches by its inner source.
bool TestPrefix(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return AnyEntry(filter, term, c.fields.source, true) ||
         AnyEntry(filter, term, c.fields.innerSource, true);
}

bool TestBuddy(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return AnyEntry(filter, term, c.fields.source) || AnyEntry(filter, term, c.fields.innerSource);
}

bool TestObject(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return AnyEntry(filter, term, c.fields.name);
}

// Every path entry before the last one marked "*" has been used; the fields hold the entries
// without their marks.
bool TestDigipeater(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  for (uint32_t k = 0; k < c.fields.pathCount; ++k) {
    if (AnyEntry(filter, term, c.fields.path[k])) return true;
  }
  return false;
}

bool TestEntry(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return AnyEntry(filter, term, c.fields.entry);
}

// Messages only: a telemetry definition sent as a message has an addressee too.
bool TestAddressee(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return (c.fields.types & TypeBit('m')) != 0 && AnyEntry(filter, term, c.fields.addressee);
}

bool TestDestination(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  return AnyEntry(filter, term, c.fields.destination);
}

bool TestQ(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  Pieces pieces{Args(filter, term)};
  Bytes letters;
  (void)pieces.Next(letters);
  return c.fields.qLetter != 0 && HasByte(letters, c.fields.qLetter);
}

bool TestTypes(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  if ((c.fields.types & term.types) == 0) return false;
  return term.callEnd == 0 || NearStation(filter, term, c);
}

// Primary table "/" with the code in pri; with overlays given, an overlay table character in
// over and the code in alt; otherwise any other table with the code in alt.
bool TestSymbol(const FilterTerm& term, const Filter& filter, const FilterContext& c) {
  char table = c.fields.symbolTable;
  char code = c.fields.symbolCode;
  if (table == 0) return false;
  Pieces pieces{Args(filter, term)};
  Bytes primary;
  Bytes alternate;
  Bytes overlays;
  (void)pieces.Next(primary);
  (void)pieces.Next(alternate);
  bool overlaysGiven = pieces.Next(overlays) && !overlays.empty();
  if (table == '/') return HasByte(primary, code);
  if (overlaysGiven) return table != '\\' && HasByte(overlays, table) && HasByte(alternate, code);
  return HasByte(alternate, code);
}

// ---- The kinds. ----

struct FilterKind {
  char letter;
  bool (*parse)(FilterTerm& term, Bytes args, TermFault& fault);
  bool (*test)(const FilterTerm& term, const Filter& filter, const FilterContext& context);
};

constexpr FilterKind kKinds[] = {
    {'r', ParseRange, TestRange},       {'m', ParseMyRange, TestMyRange},
    {'f', ParseFriend, TestFriend},     {'a', ParseArea, TestArea},
    {'p', ParsePrefixes, TestPrefix},   {'b', ParseCalls, TestBuddy},
    {'o', ParseCalls, TestObject},      {'t', ParseTypes, TestTypes},
    {'s', ParseSymbols, TestSymbol},    {'d', ParseCalls, TestDigipeater},
    {'e', ParseCalls, TestEntry},       {'g', ParseCalls, TestAddressee},
    {'u', ParseCalls, TestDestination}, {'q', ParseQ, TestQ},
};

// Row of each kind letter in kKinds plus one; 0 for a letter that is no kind.
struct KindIndex {
  uint8_t of[128];
};
constexpr KindIndex MakeKindIndex() {
  KindIndex index{};
  for (std::size_t k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k) {
    index.of[static_cast<unsigned char>(kKinds[k].letter)] = static_cast<uint8_t>(k + 1);
  }
  return index;
}
constexpr KindIndex kKindIndex = MakeKindIndex();

const FilterKind* KindOf(char letter) {
  unsigned char c = ByteOf(letter);
  if (c >= 128 || kKindIndex.of[c] == 0) return nullptr;
  return &kKinds[kKindIndex.of[c] - 1];
}

void Refuse(FilterReport& report, Bytes text, Bytes term, TermFault fault) {
  if (report.refused < kReportedRefusals) {
    FilterRefusal& refusal = report.first[report.refused];
    refusal.start = static_cast<uint32_t>(term.data() - text.data());
    refusal.length = static_cast<uint32_t>(term.size());
    refusal.fault = fault;
  }
  report.refused += 1;
}

// Reads one term; false with fault set when it is refused.
bool ParseTerm(FilterTerm& term, Bytes word, TermFault& fault) {
  fault = TermFault::kNotUnderstood;
  for (char c : word) {
    if (!TermByte(c)) return false;
  }
  std::size_t k = 0;
  term.exclude = TextAt(word, 0) == '-';
  k += term.exclude;
  const FilterKind* kind = KindOf(TextAt(word, k));
  if (kind == nullptr || TextAt(word, k + 1) != '/') return false;
  term.kind = kind->letter;
  Bytes args = word.subspan(k + 2);
  term.argStart = 0;
  term.argEnd = static_cast<uint16_t>(args.size());
  return kind->parse(term, args, fault);
}

// Moves the term's offsets from its arguments to where they stand in the filter's text.
void PlaceTerm(FilterTerm& term, std::size_t argsAt) {
  term.argStart = static_cast<uint16_t>(term.argStart + argsAt);
  term.argEnd = static_cast<uint16_t>(term.argEnd + argsAt);
  if (term.callEnd != 0) {
    term.callStart = static_cast<uint16_t>(term.callStart + argsAt);
    term.callEnd = static_cast<uint16_t>(term.callEnd + argsAt);
  }
}

// Adds an accepted term. Exclusions go to the front of the list, so the test can stop at the
// first positive term that matches.
void AddTerm(Filter& filter, const FilterTerm& term) {
  std::size_t at = filter.termCount;
  if (term.exclude) {
    at = 0;
    while (at < filter.termCount && filter.terms[at].exclude) ++at;
    for (std::size_t k = filter.termCount; k > at; --k) filter.terms[k] = filter.terms[k - 1];
  }
  filter.terms[at] = term;
  filter.termCount += 1;
  filter.anyPositive = filter.anyPositive || !term.exclude;
}

// Span helpers for the fields: the part of the line from begin to end.
Bytes Slice(Bytes line, std::size_t begin, std::size_t end) {
  return end > begin ? line.subspan(begin, end - begin) : Bytes();
}

Bytes TrimSpaces(Bytes text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.first(n);
}

void SetType(FrameFields& fields, char letter) {
  fields.types = static_cast<uint16_t>(fields.types | TypeBit(letter));
}

bool BeginsWith(Bytes text, const char* word) {
  std::size_t n = std::strlen(word);
  return text.size() >= n && std::memcmp(text.data(), word, n) == 0;
}

// The symbol of a position that starts at p of the body: table and code around an uncompressed
// position, or a compressed one's table character and code.
void ReadSymbol(FrameFields& fields, Bytes body, std::size_t p) {
  char first = TextAt(body, p);
  if (first >= '0' && first <= '9') {
    fields.symbolTable = TextAt(body, p + 8);
    fields.symbolCode = TextAt(body, p + 18);
  } else {
    fields.symbolTable = TextAt(body, p);
    fields.symbolCode = TextAt(body, p + 9);
  }
  if (fields.symbolTable == 0 || fields.symbolCode == 0) fields.symbolTable = fields.symbolCode = 0;
}

// Type, name, addressee and symbol of the innermost body.
void ReadBody(FrameFields& fields, Bytes body) {
  char type = TextAt(body, 0);
  bool positioned = PositionIsSet(fields.position);
  std::size_t p = 0;  // where the position starts, 0 = no symbol to read
  switch (type) {
    case '!':
      if (TextAt(body, 1) == '!') {
        SetType(fields, 'w');  // a weather station's raw data
        break;
      }
      [[fallthrough]];
    case '=':
      p = 1;
      break;
    case '/':
    case '@':
      p = 8;
      break;
    case ';':
      fields.name = TrimSpaces(Slice(body, 1, body.size() < 10 ? body.size() : 10));
      SetType(fields, 'o');
      p = 18;
      break;
    case ')': {
      std::size_t mark = 4;
      while (mark < body.size() && body[mark] != '!' && body[mark] != '_') ++mark;
      fields.name = Slice(body, 1, mark < body.size() ? mark : 1);
      SetType(fields, 'i');
      p = mark + 1;
      break;
    }
    case '\'':
    case '`':
    case 0x1c:
    case 0x1d:
      if (positioned) {
        SetType(fields, 'p');
        fields.symbolCode = TextAt(body, 7);
        fields.symbolTable = TextAt(body, 8);
      }
      break;
    case '$':
      if (positioned) SetType(fields, 'p');
      if (BeginsWith(body, "$ULT")) SetType(fields, 'w');
      break;
    case ':': {
      if (TextAt(body, 10) != ':') break;
      fields.addressee = TrimSpaces(Slice(body, 1, 10));
      Bytes text = Slice(body, 11, body.size());
      if (BeginsWith(text, "PARM.") || BeginsWith(text, "UNIT.") || BeginsWith(text, "EQNS.") ||
          BeginsWith(text, "BITS.")) {
        SetType(fields, 't');
        break;
      }
      SetType(fields, 'm');
      if (BeginsWith(fields.addressee, "NWS-") || BeginsWith(fields.addressee, "NWS_") ||
          BeginsWith(fields.addressee, "SKY")) {
        SetType(fields, 'n');
      }
      break;
    }
    case '>':
      SetType(fields, 's');
      break;
    case 'T':
      SetType(fields, 't');
      break;
    case '{':
      SetType(fields, 'u');
      break;
    case '?':
      SetType(fields, 'q');
      break;
    case '_':
    case '#':
    case '*':
      SetType(fields, 'w');
      break;
    default:
      break;
  }
  if (p == 0 || !positioned) return;
  if (type != ';' && type != ')') SetType(fields, 'p');
  ReadSymbol(fields, body, p);
  char table = fields.symbolTable;
  bool weatherTable = table == '/' || table == '\\' || (table >= 'A' && table <= 'Z') ||
                      (table >= '0' && table <= '9');
  if (weatherTable && (fields.symbolCode == '_' || fields.symbolCode == '@')) SetType(fields, 'w');
}

}  // namespace

const char* TextOf(TermFault fault) {
  for (const TermFaultText& entry : kTermFaultTexts) {
    if (entry.fault == fault) return entry.text;
  }
  return "";
}

bool TextToReal(double& value, std::span<const char> text) {
  // Significant digits are gathered into one whole number while a double holds it exactly, and
  // divided by their power of ten once at the end: one rounding, to the nearest double.
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::size_t kExactPowers = sizeof kPowersOfTen / sizeof kPowersOfTen[0];
  std::size_t n = TextLength(text);
  std::size_t i = 0;
  bool negative = TextAt(text, 0) == '-';
  i += negative;
  uint64_t digits = 0;
  std::size_t fractionDigits = 0;  // of those gathered
  std::size_t integerSurplus = 0;  // integer digits that no longer fit: each is a factor of ten
  bool anyDigit = false;
  bool point = false;
  for (; i < n; ++i) {
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(text[i])) break;
    anyDigit = true;
    // Fraction digits that do not fit (or need a power beyond the exact ones) are dropped.
    const bool fits = digits < kExactLimit / 10 && !(point && fractionDigits + 1 >= kExactPowers);
    if (fits) {
      digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
      fractionDigits += point;
    } else if (!point) {
      integerSurplus += 1;
    }
  }
  double result = static_cast<double>(digits) / kPowersOfTen[fractionDigits];
  // Integer digits past the limit are read but not added, so a float still holds the value.
  for (std::size_t k = 0; k < integerSurplus && result < kIntegerDigitLimit; ++k) result *= 10.0;
  value = negative ? -result : result;
  return i == n && anyDigit;
}

void ParseFilter(Filter& filter, std::span<const char> text, FilterReport& report) {
  filter = Filter{};
  report.refused = 0;
  std::size_t end = 0;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  std::size_t length = 0;  // of the accepted text
  std::size_t i = 0;
  for (;;) {
    while (i < end && text[i] == ' ') ++i;
    if (i >= end) break;
    std::size_t start = i;
    while (i < end && text[i] != ' ') ++i;
    Bytes word = text.subspan(start, i - start);

    FilterTerm term{};
    TermFault fault = TermFault::kNotUnderstood;
    if (!ParseTerm(term, word, fault)) {
      Refuse(report, text, word, fault);
      continue;
    }
    std::size_t separator = length > 0 ? 1 : 0;
    if (filter.termCount >= kFilterTermCount) {
      Refuse(report, text, word, TermFault::kTooManyTerms);
      continue;
    }
    if (length + separator + word.size() > kFilterTextChars) {
      Refuse(report, text, word, TermFault::kTooLong);
      continue;
    }
    if (separator) filter.text[length++] = ' ';
    std::memcpy(filter.text + length, word.data(), word.size());
    std::size_t argsAt = length + (term.exclude ? 1 : 0) + 2;
    length += word.size();
    filter.text[length] = 0;
    PlaceTerm(term, argsAt);
    AddTerm(filter, term);
  }
}

void FilterToText(const Filter& filter, std::span<char> dst) { TextAssign(dst, filter.text); }

void ReadFrameFields(std::span<const char> line, const FrameInfo& info, FrameFields& fields) {
  fields = FrameFields{};
  fields.position = info.position;
  std::size_t end = 0;
  while (end < line.size() && line[end] != 0 && line[end] != '\r' && line[end] != '\n') ++end;
  Bytes text = line.first(end);

  // Outer header: source>destination,path...:
  std::size_t i = 0;
  while (i < end && text[i] != '>' && text[i] != ':') ++i;
  fields.source = Slice(text, 0, i);
  if (TextAt(text, i) != '>') return;
  std::size_t start = ++i;
  while (i < end && text[i] != ',' && text[i] != ':') ++i;
  fields.destination = Slice(text, start, i);
  std::size_t used = 0;  // path entries up to the last one marked "*"
  bool afterQ = false;
  while (TextAt(text, i) == ',') {
    start = ++i;
    while (i < end && text[i] != ',' && text[i] != ':') ++i;
    Bytes call = Slice(text, start, i);
    if (afterQ) {
      if (fields.entry.empty()) fields.entry = call;
      continue;
    }
    if (call.size() == 3 && call[0] == 'q' && call[1] == 'A') {
      fields.qLetter = call[2];
      afterQ = true;
      continue;
    }
    if (fields.pathCount >= kFieldPathCount) continue;
    bool marked = !call.empty() && call.back() == '*';
    fields.path[fields.pathCount++] = marked ? call.first(call.size() - 1) : call;
    if (marked) used = fields.pathCount;
  }
  fields.pathCount = static_cast<uint32_t>(used);
  if (TextAt(text, i) != ':') return;

  // Third-party bodies carry a header of their own: the innermost one decides the rest.
  Bytes body = Slice(text, i + 1, end);
  while (TextAt(body, 0) == '}') {
    std::size_t k = 1;
    while (k < body.size() && body[k] != '>' && body[k] != ':') ++k;
    if (TextAt(body, k) != '>') break;
    fields.innerSource = Slice(body, 1, k);
    while (k < body.size() && body[k] != ':') ++k;
    if (k >= body.size()) break;
    body = Slice(body, k + 1, body.size());
  }
  ReadBody(fields, body);
}

bool FilterPasses(const Filter& filter, const FilterContext& context) {
  if (filter.termCount == 0) return true;
  for (uint32_t k = 0; k < filter.termCount; ++k) {
    const FilterTerm& term = filter.terms[k];
    const FilterKind* kind = KindOf(term.kind);
    bool match = kind != nullptr && kind->test(term, filter, context);
    if (term.exclude) {
      if (match) return false;
    } else if (match) {
      return true;  // exclusions come first: all have been tested
    }
  }
  return !filter.anyPositive;
}
