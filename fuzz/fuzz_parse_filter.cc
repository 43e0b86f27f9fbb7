// Fuzz entry point for filter texts. The input is parsed from an exact-size copy without a NUL,
// so a read past its end shows under the address sanitizer. The result must hold within its
// bounds: at most kFilterTermCount terms, an accepted text below kFilterEchoSize whose offsets
// name parts of it, refusals inside the input. Parsing the accepted text again must give the
// same text with nothing refused, and the filter is tested against a few lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/filter.h"
#include "frames/frame_check.h"
#include "frames/station_table.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kLines[] = {
    "N0CALL-7>APRS,WIDE1*,WIDE2-1,qAR,IGATE:!4903.50N/07201.75W-comment",
    "W1AW>APRS,qAR,W1GW::N0CALL   :hello{12",
    "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair",
    "N0GATE>APRS,qAR,N0GATE:}OH7ZZZ>APRS,TCPIP,N0GATE*:)MTR123!4830.00N/07200.00W/",
    "W1XX>APRS,qAR,W1GW:@092345z4903.50N/07201.75W_220/004g005t077",
    "W1XX>APRS,qAR,W1GW:>status",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    ResetServerState();
    server.now = 10000;
    NoteStationPosition(server.stations, "N0CALL", Position{1.25f, 0.85f}, server.now);
    return true;
  }();
  (void)once;

  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  std::span<const char> text(exact.get(), size);
  Filter filter{};
  FilterReport report{};
  ParseFilter(filter, text, report);

  Require(filter.termCount <= kFilterTermCount);
  std::size_t length = TextLength(filter.text);
  Require(length < kFilterEchoSize);
  bool positive = false;
  for (uint32_t k = 0; k < filter.termCount; ++k) {
    const FilterTerm& term = filter.terms[k];
    Require(term.argStart <= term.argEnd && term.argEnd <= length);
    Require(term.callStart <= term.callEnd && term.callEnd <= length);
    positive = positive || !term.exclude;
    if (k > 0) Require(!term.exclude || filter.terms[k - 1].exclude);  // exclusions first
  }
  Require(positive == filter.anyPositive);
  for (uint32_t k = 0; k < report.refused && k < kReportedRefusals; ++k) {
    Require(report.first[k].start + report.first[k].length <= size);
  }

  Filter again{};
  FilterReport none{};
  ParseFilter(again, std::span<const char>(filter.text, length), none);
  Require(none.refused == 0 && again.termCount == filter.termCount &&
          std::strcmp(again.text, filter.text) == 0);

  for (const char* sample : kLines) {
    char line[kLineSize] = {};
    std::memcpy(line, sample, std::strlen(sample));
    FrameInfo info{};
    if (CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info, nullptr, 0) !=
        FrameResult::kAccepted) {
      continue;
    }
    FrameFields fields;
    ReadFrameFields(line, info, fields);
    const Position own{1.2572f, 0.8563f};
    FilterContext context{fields, own, server.stations, server.now};
    bool passes = FilterPasses(filter, context);
    if (filter.termCount == 0) Require(passes);
  }
  return 0;
}
