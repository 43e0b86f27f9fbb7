// Traffic statistics and the frame log entries shown with -v.
#pragma once

#include <cstdint>
#include <span>

#include "support/position.h"

struct Link;
struct RadioInput;

// Logs one frame or line that went through the frame checks through LogEntry with the check's
// code: the source label (kind and call of the link, or "U:" and the sender named by
// udp.lastSource when link is null; a source is named only when it differs from the last one
// named, kept in server.lastLogged*), the distance from the server or the refusal tag, then the
// text. The digits of a login line's pass value are shown as '*'; the caller's text is not
// changed.
void LogFrame(int32_t code, const Link* link, std::span<const char> text,
              const Position& position);
// As LogFrame, for a frame from a KISS radio input (one of server.radioInputs): the label is
// "K:" and the input's name, the name only when another input (or none) was named last.
void LogRadioFrame(int32_t code, const RadioInput& input, std::span<const char> text,
                   const Position& position);
// Replaces dst with " t=H:MM:SS txf=.. rxf=.. txB=.. rxB=.." and, when the link has been
// connected for t > 0 seconds, " <tx>tbit/s <rx>rbit/s". Counters are unsigned; the rates are
// bytes * 8 / t without overflow, held at the 32-bit maximum. Then " txd=N" when N lines were
// refused because the output queue was full, and " unverified dropped=N" when N lines of the
// client were dropped because it was not verified.
void StatisticsText(const Link* link, uint32_t now, std::span<char> dst);
// Replaces dst with " t=H:MM:SS rxf=.. rxB=.. err=.." for the input's present connection and,
// when it has lasted t > 0 seconds, " <rx>rbit/s".
void RadioInputStatisticsText(const RadioInput& input, uint32_t now, std::span<char> dst);
// Writes the closing entry of a link ("T:connection closed ", call, " ", host, statistics, for
// the uplink " backlog dropped=N", line feed) with code 1 at server.now. The caller decides whether
// the entry is due.
void LogLinkClosed(const Link* link);
// Whether a link gets its closing entry when it ends: with -v, for APRS-IS clients and the
// uplink on which a byte was ever sent.
bool WantsClosingEntry(const Link* link);
