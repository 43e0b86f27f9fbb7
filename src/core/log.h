// The levelled log: one operation writes every event to the log file by level and echoes it on
// the console with -v; a second one does the same for the events the operator must see even
// without -v, such as under systemd, where standard output is the journal.
//
// The log is the one module that keeps its own instance rather than taking its record as a
// parameter: it is the process's output sink, written from every layer, as standard error is,
// and a record passed down to each of those calls would only thread one pointer through all of
// them. Its record lives in log.cc; the start-up gives it the settings, the state reset puts it
// back to its defaults, and each pass tells it the wall clock it read.
#pragma once

#include <cstdint>
#include <span>

#include "core/line_sizes.h"

// Event codes: 1 for connections and logins, the frame check results (0 to -6) for frames. The
// entry goes to the file when level + code > 1.
constexpr int32_t kConnectionEvent = 1;

// What the command line says of the log: -l level:file and -v.
struct LogSettings {
  int32_t level;             // an entry goes to the file when level + code > 1
  char file[kFileNameSize];  // empty: no log file; "-": standard output
  bool verbose;              // -v: every entry is shown on the console too
};
constexpr int32_t kLogLevelDefault = 6;

// The log's record: its settings, the wall clock its entries are stamped with (seconds since the
// epoch, as the pass read them), and the file's faults: set while entries cannot be written, and
// how many were lost meanwhile.
struct LogState {
  LogSettings settings;
  uint32_t wallNow;
  bool failing;
  uint32_t lostEntries;
};

// Start-up, once the command line is read: the log takes these settings, with no fault; its
// clock stays as it was told.
void StartLog(const LogSettings& settings);
// The state reset: the log's defaults (level 6, no file, no -v), clock 0, no fault.
void ResetLog();
// The pass read the wall clock: later entries are stamped with it.
void LogClock(uint32_t wallNow);
// The log's record as it stands (what the tests look into).
const LogState& CurrentLog();

// Writes "YYYY.MM.DD HH:MM:SS text\n" to the log file when its name is set and
// level + code > 1, opening and closing the file for the one entry (append, else create; never
// waiting, so a FIFO without a reader fails). In the file the text's own final line end (CR LF,
// LF or CR) is left out, control bytes (below 32, and 127) are escaped as <XX>, and the line is
// cut to 512 bytes with its line feed kept. When the file cannot be written, one console line
// says so (whatever -v), the entries lost meanwhile are counted, and when it works again a
// console line and an entry with the count say so. The name "-" means standard output: the line
// then goes to the console and no descriptor is opened, written or closed. With verbose the text
// is also shown on the console, its final line end removed and control characters escaped,
// unless the file line went to standard output already. The caller's text is not changed; it is
// handled with its own capacity, up to 512.
void LogEntry(int32_t code, std::span<const char> text);
// A level-1 entry that must reach the operator (start-up, listeners, uplink and radio input
// changes, refusals that need a setting changed): written to the log file by level as LogEntry
// does, and shown on the console exactly once whatever -v and the log file are. The -v echo and
// a log written to standard output ("-") are that console line; otherwise the text is written
// as the echo would show it.
void LogNotice(std::span<const char> text);
// Replaces dst with YYYY.MM.DD HH:MM:SS in UTC (19 characters). A leap day every fourth year:
// right from 1970 up to 2100-02-28.
void DateTimeText(uint32_t time, std::span<char> dst);
// Rewrites each control character (below 32, and 127) as <XX>, upper-case hex, in place. The text
// stays below its capacity less 5: when it reaches that length the text is cut where the scan
// stands, so a text already that long becomes empty and one that grows to it ends after the last
// escape.
void EscapeControls(std::span<char> text);
