#include "frames/tx_gate.h"

#include <cstring>

#include "support/text.h"

namespace {

constexpr char kTocall[] = "APZTRV";  // the experimental identifier of this software
constexpr std::size_t kMaxSourceChars = 9;
constexpr std::size_t kAddresseeChars = 9;

using Text = std::span<const char>;

uint32_t Age(uint32_t now, uint32_t then) { return now >= then ? now - then : 0; }

bool Same(Text a, Text b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The call of a fixed array as a span of its characters.
Text CallOf(const char (&call)[kTxCallSize]) { return {call, TextLength(call)}; }

bool SameFolded(Text a, Text b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool StartsWith(Text text, const char* word) {
  const std::size_t n = std::strlen(word);
  return text.size() >= n && std::memcmp(text.data(), word, n) == 0;
}

void StoreCall(char (&dst)[kTxCallSize], Text call) {
  const std::size_t n = call.size() < kTxCallSize - 1 ? call.size() : kTxCallSize - 1;
  std::memcpy(dst, call.data(), n);
  dst[n] = 0;
}

// A path entry without its "*" and SSID.
Text BaseOf(Text entry) {
  std::size_t n = 0;
  while (n < entry.size() && entry[n] != '-' && entry[n] != '*') ++n;
  return entry.first(n);
}

bool IsQConstruct(Text entry) { return entry.size() == 3 && entry[0] == 'q' && entry[1] == 'A'; }

// qAR, qAo and qAO: a line that a gateway took from the radio, or a client's unverified line.
bool IsGatedQ(Text entry) {
  return IsQConstruct(entry) && (entry[2] == 'R' || entry[2] == 'o' || entry[2] == 'O');
}

// A used WIDEn-0: an alias that was used up on the way, not a digipeater of its own.
bool IsSpentWide(Text entry) {
  if (!entry.empty() && entry.back() == '*') entry = entry.first(entry.size() - 1);
  if (entry.size() == 7 && entry[5] == '-' && entry[6] == '0') entry = entry.first(5);
  return entry.size() == 5 && StartsWith(entry, "WIDE") && entry[4] >= '1' && entry[4] <= '7';
}

// Used digipeater hops of a radio line: the entries up to the last "*" before any q construct,
// less the spent WIDEn-0 aliases.
uint32_t UsedHops(const GateLine& line) {
  std::size_t used = 0;
  std::size_t radioEntries = 0;
  for (; radioEntries < line.pathCount; ++radioEntries) {
    const Text entry = line.path[radioEntries];
    if (IsQConstruct(entry)) break;
    if (!entry.empty() && entry.back() == '*') used = radioEntries + 1;
  }
  uint32_t hops = 0;
  for (std::size_t i = 0; i < used; ++i) hops += IsSpentWide(line.path[i]) ? 0 : 1;
  return hops;
}

// 64-bit FNV-1a over source, destination and the information without its trailing CR, LF and
// spaces (which other gateways change), a NUL between the parts, which none of them holds.
uint64_t DupeKey(Text source, Text destination, Text information) {
  std::size_t n = information.size();
  while (n > 0 &&
         (information[n - 1] == '\r' || information[n - 1] == '\n' || information[n - 1] == ' ')) {
    --n;
  }
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](Text part) {
    for (char c : part) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash = hash * 1099511628211ull;  // the NUL between the parts
  };
  add(source);
  add(destination);
  add(information.first(n));
  return hash;
}

uint32_t SlotOf(Text call) {
  uint32_t hash = 2166136261u;
  for (char c : call) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash & (kTxHeardSlots - 1);
}

// The slot holding call, or the empty slot where it would go.
uint32_t ProbeHeard(const TxHeardTable& table, Text call) {
  uint32_t slot = SlotOf(call);
  while (table.slots[slot] != 0 && !Same(CallOf(table.entries[table.slots[slot] - 1].call), call)) {
    slot = (slot + 1) & (kTxHeardSlots - 1);
  }
  return slot;
}

// Empties the slot and moves up the entries behind it that could not be found past the hole
// (deletion from a linearly probed table without tombstones).
void RemoveSlot(TxHeardTable& table, uint32_t hole) {
  table.slots[hole] = 0;
  for (uint32_t j = (hole + 1) & (kTxHeardSlots - 1); table.slots[j] != 0;
       j = (j + 1) & (kTxHeardSlots - 1)) {
    const uint32_t home = SlotOf(CallOf(table.entries[table.slots[j] - 1].call));
    // The entry stays when its home lies cyclically in (hole, j].
    const bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    table.slots[hole] = table.slots[j];
    table.slots[j] = 0;
    hole = j;
  }
}

// The entry of call, a new one (the oldest given up when the table is full).
TxHeard& HeardEntry(TxHeardTable& table, Text call, bool& created) {
  uint32_t slot = ProbeHeard(table, call);
  created = table.slots[slot] == 0;
  if (!created) return table.entries[table.slots[slot] - 1];
  std::size_t index = table.count;
  if (table.count < kTxHeardCount) {
    ++table.count;
  } else {
    index = 0;
    for (std::size_t i = 1; i < kTxHeardCount; ++i) {
      if (table.entries[i].lastHeard < table.entries[index].lastHeard) index = i;
    }
    RemoveSlot(table, ProbeHeard(table, CallOf(table.entries[index].call)));
    ++table.evictions;
    slot = ProbeHeard(table, call);  // the removal may have moved the free slot
  }
  TxHeard& entry = table.entries[index];
  entry = TxHeard{};
  StoreCall(entry.call, call);
  table.slots[slot] = static_cast<uint16_t>(index + 1);
  return entry;
}

const TxCourtesy* FindCourtesy(const TxPortState& port, Text call, uint32_t now) {
  if (port.courtesyCount == 0) return nullptr;
  for (const TxCourtesy& entry : port.courtesy) {
    if (entry.call[0] != 0 && Age(now, entry.since) < kTxCourtesyWindow &&
        Same(CallOf(entry.call), call)) {
      return &entry;
    }
  }
  return nullptr;
}

bool IsPositionType(char type) {
  return type == '!' || type == '=' || type == '/' || type == '@' || type == '\'' || type == '`';
}

// A message to a station: ":" and a 9-character addressee padded with spaces, ":" and the text.
// Bulletins, announcements, weather services and telemetry metadata are not.
bool IsStationMessage(Text information, Text serverCall, Text& addressee) {
  if (information.size() < kAddresseeChars + 2 || information[kAddresseeChars + 1] != ':') {
    return false;
  }
  std::size_t n = kAddresseeChars;
  while (n > 0 && information[n] == ' ') --n;
  addressee = information.subspan(1, n);
  if (addressee.empty()) return false;
  for (const char* prefix : {"BLN", "NWS", "SKY", "CWA", "BOM"}) {
    if (StartsWith(addressee, prefix)) return false;
  }
  const Text body = information.subspan(kAddresseeChars + 2);
  for (const char* prefix : {"PARM.", "UNIT.", "EQNS.", "BITS."}) {
    if (StartsWith(body, prefix)) return false;
  }
  return !SameFolded(addressee, serverCall);  // those are for the server itself
}

bool IsForbidden(Text entry) {
  if (Same(entry, Text("qAX", 3))) return true;
  const Text base = BaseOf(entry);
  for (const char* word : {"TCPXX", "NOGATE", "RFONLY"}) {
    if (SameFolded(base, Text(word, std::strlen(word)))) return true;
  }
  return false;
}

bool HasForbiddenEntry(const GateLine& line) {
  if (IsForbidden(line.source) || IsForbidden(line.destination)) return true;
  for (uint32_t i = 0; i < line.pathCount; ++i) {
    if (IsForbidden(line.path[i])) return true;
  }
  return false;
}

bool IsOwnLine(const GateLine& line, Text serverCall) {
  if (SameFolded(line.source, serverCall)) return true;
  for (uint32_t i = 0; i + 1 < line.pathCount; ++i) {
    if (IsGatedQ(line.path[i]) && SameFolded(line.path[i + 1], serverCall)) return true;
  }
  return false;
}

// Appends bytes behind at in the decision's text; the caller has checked that they fit.
// Appends the bytes to the frame text, leaving room for its NUL. The sizes checked before the
// frame is built make it fit; should they ever not, the text is cut here, never overrun.
void Put(GateDecision& decision, std::size_t& at, Text bytes) {
  const std::size_t room = kGateTextSize - 1 - at;
  const std::size_t n = bytes.size() < room ? bytes.size() : room;
  if (n > 0) std::memcpy(decision.text + at, bytes.data(), n);
  at += n;
}

}  // namespace

bool SplitGateLine(std::span<const char> line, GateLine& out) {
  const Text text = line.first(TextLength(line));
  out.pathCount = 0;
  const void* gt = std::memchr(text.data(), '>', text.size());
  if (gt == nullptr) return false;
  const std::size_t sourceEnd =
      static_cast<std::size_t>(static_cast<const char*>(gt) - text.data());
  const void* colon = std::memchr(text.data() + sourceEnd, ':', text.size() - sourceEnd);
  if (colon == nullptr) return false;
  const std::size_t headerEnd =
      static_cast<std::size_t>(static_cast<const char*>(colon) - text.data());
  out.source = text.first(sourceEnd);
  std::size_t p = sourceEnd + 1;
  bool first = true;
  for (;;) {
    std::size_t end = p;
    while (end < headerEnd && text[end] != ',') ++end;
    if (end == p) return false;
    const Text field = text.subspan(p, end - p);
    if (first) {
      out.destination = field;
      first = false;
    } else {
      if (out.pathCount == kGatePathEntries) return false;
      out.path[out.pathCount++] = field;
    }
    if (end == headerEnd) break;
    p = end + 1;
  }
  std::size_t infoEnd = headerEnd + 1;
  while (infoEnd < text.size() && text[infoEnd] != '\r' && text[infoEnd] != '\n') ++infoEnd;
  out.information = text.subspan(headerEnd + 1, infoEnd - headerEnd - 1);
  return true;
}

GateSettings DefaultGateSettings(std::span<const char> serverCall) {
  GateSettings settings{};
  TextAssign(settings.serverCall, serverCall);
  settings.serverCall[kTxCallSize - 1] = 0;
  settings.heardSeconds = 3600;
  settings.maxHops = 2;
  settings.rateOne = 6;
  settings.rateFive = 10;
  return settings;
}

bool GateSettingsValid(const GateSettings& settings) {
  const Text call = CallOf(settings.serverCall);
  const Text base = BaseOf(call);
  if (SameFolded(base, Text("NOCALL", 6)) || SameFolded(base, Text("N0CALL", 6))) return false;
  const std::size_t pathLength = TextLength(settings.path);
  if (pathLength >= kTxPathSize || std::memchr(settings.path, '*', pathLength) != nullptr) {
    return false;
  }
  char header[kGateTextSize];
  std::size_t at = 0;
  auto put = [&](Text bytes) {
    std::memcpy(header + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  put(call);
  put(Text(">", 1));
  put(Text(kTocall, sizeof kTocall - 1));
  if (pathLength > 0) {
    put(Text(",", 1));
    put(Text(settings.path, pathLength));
  }
  put(Text(":", 1));
  uint8_t frame[kAx25MaxFrame];
  std::size_t count = 0;
  return EncodeAx25(Text(header, at), frame, count) == EncodeResult::kOk;
}

void DecideGate(const GateLine& line, const TxPortState& port, const GateSettings& settings,
                uint32_t now, GateDecision& decision) {
  decision.kind = GateKind::kOther;
  decision.textLength = 0;
  decision.text[0] = 0;
  auto refuse = [&decision](GateResult result) { decision.result = result; };

  const Text information = line.information;
  const Text serverCall = CallOf(settings.serverCall);
  if (!information.empty() && information[0] == '}') return refuse(GateResult::kThirdParty);

  // What the line is: a message to a station, or the position its courtesy entry waits for.
  Text addressee;
  bool isMessage = false;
  if (!information.empty() && information[0] == ':') {
    decision.kind = GateKind::kMessageForm;
    isMessage = IsStationMessage(information, serverCall, addressee);
  } else if (!information.empty() && IsPositionType(information[0]) &&
             FindCourtesy(port, line.source, now) != nullptr) {
    decision.kind = GateKind::kCourtesyPosition;
  }
  if (!isMessage && decision.kind != GateKind::kCourtesyPosition) {
    return refuse(GateResult::kNotMessage);
  }
  // The source goes into the inner header as it is, so it must read as one there.
  if (line.source.empty() || line.source.size() > kMaxSourceChars ||
      std::memchr(line.source.data(), '>', line.source.size()) != nullptr) {
    return refuse(GateResult::kNotMessage);
  }
  if (HasForbiddenEntry(line)) return refuse(GateResult::kForbiddenPath);
  if (IsOwnLine(line, serverCall)) return refuse(GateResult::kOwnLine);

  // The frame: SERVERCALL>APZTRV[,PATH]:}SRC>DST,TCPIP,SERVERCALL*:information.
  const Text path(settings.path, TextLength(settings.path));
  const std::size_t outerInfo = 1 + line.source.size() + 1 + line.destination.size() + 7 +
                                serverCall.size() + 2 + information.size();
  if (outerInfo > kAx25MaxInfo) return refuse(GateResult::kTooLong);
  static_assert(kGateTextSize >= kTxCallSize + 1 + 6 + kTxPathSize + 1 + kAx25MaxInfo + 1);
  std::size_t at = 0;
  Put(decision, at, serverCall);
  Put(decision, at, Text(">", 1));
  Put(decision, at, Text(kTocall, sizeof kTocall - 1));
  if (!path.empty()) {
    Put(decision, at, Text(",", 1));
    Put(decision, at, path);
  }
  Put(decision, at, Text(":}", 2));
  Put(decision, at, line.source);
  Put(decision, at, Text(">", 1));
  Put(decision, at, line.destination);
  Put(decision, at, Text(",TCPIP,", 7));
  Put(decision, at, serverCall);
  Put(decision, at, Text("*:", 2));
  Put(decision, at, information);
  decision.text[at] = 0;
  decision.textLength = static_cast<uint16_t>(at);

  const TxHeard* sender = FindTxHeard(port, line.source);
  if (isMessage) {
    const TxHeard* heard = FindTxHeard(port, addressee);
    if (heard == nullptr) return refuse(GateResult::kNotHeard);
    if (Age(now, heard->lastHeard) >= settings.heardSeconds) return refuse(GateResult::kStale);
    if (heard->hops > settings.maxHops) return refuse(GateResult::kTooFar);
    if (heard->seenTcp && heard->lastTcp > heard->lastHeard) {
      return refuse(GateResult::kAddresseeOnAprsIs);
    }
    if (sender != nullptr && sender->heardDirect &&
        Age(now, sender->lastDirect) < kTxSenderDirectWindow) {
      return refuse(GateResult::kSenderOnRadio);
    }
  } else if (sender != nullptr && Age(now, sender->lastHeard) < settings.heardSeconds) {
    return refuse(GateResult::kSenderOnRadio);  // it can be seen on the radio itself
  }

  const uint64_t key = DupeKey(line.source, line.destination, information);
  for (const TxDupe& dupe : port.dupes) {
    if (dupe.kind == TxDupeKind::kFree || dupe.key != key || Age(now, dupe.time) >= kTxDupeWindow) {
      continue;
    }
    // A message this server sent may go again: its sender retries because no ack came.
    if (dupe.kind == TxDupeKind::kSentMessage && isMessage) continue;
    return refuse(GateResult::kDuplicate);
  }

  uint32_t lastMinute = 0;
  uint32_t lastFive = 0;
  TxSentCounts(port, now, lastMinute, lastFive);
  const uint32_t factor = isMessage ? kTxMessageFactor : 1;
  auto capped = [](uint32_t value, uint32_t cap) {
    return value < 1 ? 1 : value > cap ? cap : value;
  };
  if (lastMinute >= factor * capped(settings.rateOne, kTxRateOneMax) ||
      lastFive >= factor * capped(settings.rateFive, kTxRateFiveMax)) {
    return refuse(GateResult::kRateLimit);
  }
  decision.result = GateResult::kSent;
}

namespace {

void NoteDupe(TxPortState& port, uint64_t key, TxDupeKind kind, uint32_t now) {
  TxDupe& slot = port.dupes[port.dupeNext];
  if (slot.kind != TxDupeKind::kFree && Age(now, slot.time) < kTxDupeWindow) ++port.dupeEvictions;
  slot = TxDupe{key, now, kind};
  port.dupeNext = (port.dupeNext + 1) % kTxDupeCount;
}

}  // namespace

void NoteTxRadioFrame(TxPortState& port, const GateLine& line, const GateSettings& settings,
                      uint32_t now) {
  // The server's own frames heard back through a digipeater: neither a station nor news.
  if (SameFolded(line.source, CallOf(settings.serverCall))) return;
  if (line.source.empty() || line.source.size() > kTxCallSize - 1) return;
  const uint64_t key = DupeKey(line.source, line.destination, line.information);
  const uint32_t hops = UsedHops(line);
  bool created = false;
  TxHeard& entry = HeardEntry(port.heard, line.source, created);
  const uint8_t heardHops = static_cast<uint8_t>(hops < 255 ? hops : 255);
  // Copies of one transmission (direct and through digipeaters) count by the shortest way.
  const bool copy = !created && entry.lastKey == key && Age(now, entry.lastHeard) < kTxCopyWindow;
  entry.hops = copy && entry.hops < heardHops ? entry.hops : heardHops;
  entry.lastHeard = now;
  entry.lastKey = key;
  if (hops == 0) {
    entry.heardDirect = true;
    entry.lastDirect = now;
  }
  NoteDupe(port, key, TxDupeKind::kHeard, now);

  // Another gateway's third-party frame: the packet it carries was on the air too.
  GateLine inner = line;
  for (int depth = 0; depth < 4 && !inner.information.empty() && inner.information[0] == '}';
       ++depth) {
    GateLine next;
    if (!SplitGateLine(inner.information.subspan(1), next)) break;
    inner = next;
  }
  if (inner.source.data() != line.source.data()) {
    NoteDupe(port, DupeKey(inner.source, inner.destination, inner.information), TxDupeKind::kHeard,
             now);
  }
}

void NoteTxTcpLine(TxPortState& port, const GateLine& line, uint32_t now) {
  if (port.heard.count == 0) return;
  bool verified = false;
  for (uint32_t i = 0; i < line.pathCount; ++i) {
    const Text entry = line.path[i];
    if (IsQConstruct(entry)) {
      if (IsGatedQ(entry)) return;
      break;
    }
    verified = verified || Same(entry, Text("TCPIP*", 6));
  }
  if (!verified) return;
  const uint32_t slot = ProbeHeard(port.heard, line.source);
  if (port.heard.slots[slot] == 0) return;
  TxHeard& entry = port.heard.entries[port.heard.slots[slot] - 1];
  entry.seenTcp = true;
  entry.lastTcp = now;
}

void NoteTxSent(TxPortState& port, const GateLine& line, const GateDecision& decision,
                uint32_t now) {
  if (decision.result != GateResult::kSent) return;
  port.sent[port.sentNext] = now;
  port.sentNext = (port.sentNext + 1) % kTxRateHistory;
  if (port.sentCount < kTxRateHistory) ++port.sentCount;

  const bool isMessage = decision.kind == GateKind::kMessageForm;
  NoteDupe(port, DupeKey(line.source, line.destination, line.information),
           isMessage ? TxDupeKind::kSentMessage : TxDupeKind::kSentOther, now);

  // The sender's entry: its own, else a free or expired one, else the oldest.
  TxCourtesy* found = nullptr;
  TxCourtesy* spare = nullptr;
  for (TxCourtesy& entry : port.courtesy) {
    const bool live = entry.call[0] != 0 && Age(now, entry.since) < kTxCourtesyWindow;
    if (live && Same(CallOf(entry.call), line.source)) {
      found = &entry;
      break;
    }
    if (!live && spare == nullptr) spare = &entry;
  }
  if (!isMessage) {
    // The position went: its entry has done its work.
    if (found != nullptr) found->call[0] = 0;
  } else if (found != nullptr) {
    found->since = now;
  } else {
    if (spare == nullptr) {
      spare = &port.courtesy[0];
      for (TxCourtesy& entry : port.courtesy) {
        if (Age(now, entry.since) > Age(now, spare->since)) spare = &entry;
      }
      ++port.courtesyEvictions;
    }
    StoreCall(spare->call, line.source);
    spare->since = now;
  }
  port.courtesyCount = 0;
  for (const TxCourtesy& entry : port.courtesy) {
    port.courtesyCount += entry.call[0] != 0 && Age(now, entry.since) < kTxCourtesyWindow;
  }
}

void TxSentCounts(const TxPortState& port, uint32_t now, uint32_t& lastMinute, uint32_t& lastFive) {
  lastMinute = 0;
  lastFive = 0;
  for (uint32_t i = 0; i < port.sentCount; ++i) {
    const uint32_t age = Age(now, port.sent[i]);
    lastMinute += age < 60;
    lastFive += age < 300;
  }
}

const TxHeard* FindTxHeard(const TxPortState& port, std::span<const char> call) {
  if (port.heard.count == 0 || call.empty()) return nullptr;
  const uint32_t slot = ProbeHeard(port.heard, call);
  return port.heard.slots[slot] == 0 ? nullptr : &port.heard.entries[port.heard.slots[slot] - 1];
}
