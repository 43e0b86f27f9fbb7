#include "server/beacon.h"

#include <errno.h>
#include <fcntl.h>

#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/position_decode.h"
#include "support/text.h"

namespace {

// Destination identifier of this software, the path TCPIP* and the q-construct qAI.
constexpr char kBeaconHeader[] = ">APZT07,TCPIP*,qAI,";
// The start-up search for the ":" that ends the header looks no further than this.
constexpr std::size_t kHeaderSearchLimit = 368;

// FileOpen hands out standard input for the name "-". The beacon must only ever read and
// close its own descriptor (descriptor 0 may later be a socket), so "-" is opened as the file
// of that name in the working directory. O_NONBLOCK keeps a FIFO without a writer from
// stalling the loop in open or read; it changes nothing for a regular file.
int OpenBeaconFile() {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  if (TextLength(server.settings.beaconFile) == 1 && server.settings.beaconFile[0] == '-') {
    return FileOpen("./-", kFlags);
  }
  return FileOpen(server.settings.beaconFile, kFlags);
}

// The beacon file is read for every beacon: the log gets one entry when it first cannot be read
// (error is the errno of the failure) or can be read again, never one per beacon lost.
void NoteBeaconFile(bool read, int error) {
  const BeaconFileState state = read ? BeaconFileState::kRead : BeaconFileState::kFailing;
  const BeaconFileState before = server.beaconFileState;
  server.beaconFileState = state;
  if (state == before || (read && before == BeaconFileState::kUntried)) return;
  char entry[kLineSize];
  if (read) {
    TextAssign(entry, "T:beacon file ");
    TextAppend(entry, server.settings.beaconFile);
    TextAppend(entry, " read again, beacons are sent");
  } else {
    TextAssign(entry, "T:cannot read beacon file ");
    TextAppend(entry, server.settings.beaconFile);
    TextAppend(entry, ": ");
    const char* reason = std::strerror(error);
    TextAppend(entry, CText(reason));
    TextAppend(entry, ", no beacon is sent");
  }
  LogEntry(kConnectionEvent, entry);
}

}  // namespace

void BuildBeacon(std::span<char> dst) {
  TextClear(dst);
  if (TextLength(server.settings.beaconFile) == 0) return;
  int fd = OpenBeaconFile();
  if (fd < 0) {
    NoteBeaconFile(false, errno);
    if (server.log.verbose) ConsoleWriteLine("netbeacon file not found");
    return;
  }
  char text[kLineSize];
  int n = FileRead(fd, text, kLineSize - 1);
  const int error = errno;
  FileClose(fd);
  NoteBeaconFile(n >= 0, error);
  if (n < 0) return;
  std::size_t end = 0;
  // The information field is the first line: any control byte ends it, spaces stay.
  while (end < static_cast<std::size_t>(n) && static_cast<unsigned char>(text[end]) >= ' ') ++end;
  text[end] = 0;

  // A line that does not fit loses its CR LF here and QueueLine then refuses it whole.
  TextAssign(dst, server.settings.serverCall);
  TextAppend(dst, kBeaconHeader);
  TextAppend(dst, server.settings.serverCall);
  TextAppend(dst, ":");
  TextAppend(dst, text);
  TextAppend(dst, "\r\n");
}

void BeaconStartUp() {
  BuildBeacon(server.workLine);
  std::size_t length = TextLength(server.workLine);
  std::size_t colon = 0;
  while (colon < length && colon < kHeaderSearchLimit && server.workLine[colon] != ':') ++colon;
  if (colon == length) colon = kHeaderSearchLimit;  // no ":" at all
  if (server.log.verbose) {
    ConsoleLineEnd();
    ConsoleWrite(server.workLine);
    // A cut beacon has no line end of its own; keep the console line-oriented.
    if (length > 0 && server.workLine[length - 1] != '\n') ConsoleLineEnd();
  }
  DecodePosition(server.serverPosition, server.workLine, 0, colon + 1);
  // Without its own position the server shows no distances (frame entries, heard table) and
  // has none in the status; worth one warning, not one per beacon.
  if (length > 0 && !PositionIsSet(server.serverPosition)) {
    char entry[kLineSize];
    TextAssign(entry, "T:beacon file ");
    TextAppend(entry, server.settings.beaconFile);
    TextAppend(entry, " gives no position: the server shows no distances");
    LogNotice(entry);
  }
}

void RunBeaconTimer(Link* link) {
  // A client reads its login answer before anything else: its first beacon waits for the pass
  // after that answer.
  const BeaconStart start = RoleOf(link).beacon;
  if (start == BeaconStart::kOnceLoginAnswered && link->loginLines == 0) return;
  if (server.now <= link->nextBeacon) return;
  if (server.settings.beaconInterval == 0 && link->nextBeacon != 0)
    return;  // interval 0: first pass only
  link->nextBeacon += server.settings.beaconInterval;
  // Keep the phase while the loop keeps up; restart from now after a gap.
  if (server.now >= link->nextBeacon)
    link->nextBeacon = server.now + server.settings.beaconInterval;
  if (start == BeaconStart::kNever) return;
  char line[kLineSize];
  BuildBeacon(line);
  if (TextLength(line) > 0) QueueLine(link, line);
}
