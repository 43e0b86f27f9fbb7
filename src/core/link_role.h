// The row type of the role table: everything that differs between the kinds of link (the uplink,
// an APRS-IS client, a status page connection, a KISS TNC over TCP or a serial line, the UDP
// radio socket), so that the code that moves, times and routes their bytes reads a field instead
// of comparing kind letters. The rows themselves live with the handlers they point to
// (server/link_roles); each link record points to its row, so the layers below read the rows
// without knowing where they are defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/transport.h"

struct Link;

// When a link's net beacon may go out: never (its timer runs, but queues nothing), once its
// login line was answered (a client reads that answer before anything else), or once its
// connect completed and its own login line was queued (the uplink).
enum class BeaconStart : uint8_t { kNever, kOnceLoginAnswered, kOnceConnected };

// Which traffic series counts a line queued for the link.
enum class LineCount : uint8_t { kNone, kUplinkOut, kClientOut };

// The panel of the status page that shows the link: the table of links, the radio ports (which
// the page lists from their own records, connected or not), or none.
enum class PagePanel : uint8_t { kNone, kLinks, kRadioPorts };

struct LinkRole {
  // The kind's letter, as texts, log entries and the status page show it: 'G' uplink, 'S'
  // APRS-IS client, 'W' HTTP, 'K' KISS over TCP, 'T' KISS on a serial line, 'U' the UDP radio
  // socket.
  char letter;
  TransportKind transport;  // how its bytes move on its descriptor

  // Takes what the descriptor holds once the wait found it readable: a stream's bounded read,
  // handed to handleBytes (server/event_loop's ReadLink), or the UDP radio socket's datagrams,
  // taken in batches.
  void (*read)(Link* link);

  // What the bytes go to: the line reader, which splits them into lines, or the KISS decoder,
  // which hands on each frame. handleBytes gets what one read brought (for the line reader, with
  // the unfinished line held from earlier in front). Every complete line is handed to handleLine
  // (the work buffer holding it up to its NUL, and the bytes received for it). With refuseRequest
  // set, the bytes are one request: the first line is all that is read, and an empty or
  // over-long one is refused with it; without, over-long lines are skipped and empty ones passed
  // over.
  void (*handleBytes)(Link* link, std::span<const char> bytes);
  void (*handleLine)(Link* link, std::span<char> line, std::size_t length);
  void (*refuseRequest)(Link* link);

  // An outbound link is made while its connect is under way (Link::connecting): the loop then
  // watches it for writing only, and hands it to finishConnect once it is writable.
  void (*finishConnect)(Link* link);
  // The transport's read or write failed (result as the transport gave it: -1 with errno set,
  // or kTransportEnd): the row words the end and closes the link. nullptr: closed without a
  // word, its removal reports what is due.
  void (*transportFailed)(Link* link, int result);
  // Called as the closed record is removed (and at shut-down), before it is freed; nullptr none.
  void (*removed)(Link* link);

  // The kind's own timers, run once a second (and in the passes the link is pending) after the
  // beacon's and before the close of a stuck queue.
  void (*runTimers)(Link* link);
  uint32_t loginLimit;         // seconds a new link has to send a login line; 0 none
  uint32_t keepaliveInterval;  // seconds between keepalive lines; 0 none
  // Seconds the link may stay silent: from its first pass until its request, then from the
  // latest send of its answer that moved bytes; 0 none.
  uint32_t idleLimit;
  uint32_t silenceLimit;      // seconds without a received byte that end the link; 0 none
  uint32_t reconnectSpacing;  // seconds between attempts to make the link; 0: it is accepted
  uint32_t connectLimit;      // seconds an outbound link's lookup or connect may take; 0 inbound
  BeaconStart beacon;

  // The output limit a new link gets (the status page's follows -m).
  uint32_t (*outputLimit)();
  int sendBuffer;  // the kernel's send buffer asked for its socket; 0 leaves the system's

  // Flags.
  bool uplink;            // the one uplink: its connect, login answer, backlog and panel
  bool keepAliveProbes;   // TCP keepalive probes find a peer that vanished without closing
  bool noDelay;           // Nagle's delay off, so each line leaves when it is written
  bool counted;           // counted among the connections (-m, the page, the output share)
  bool greets;            // accepted with the banner and a log entry of its peer's address
  bool receivesFrames;    // the fan-out routes frames to it
  bool trustedLines;      // its lines are routed and enter the duplicate filter whatever its login
  bool sharesPassLines;   // the fan-out lets it send routed lines from the pass lines, uncopied
  bool batched;           // write batching (-b) may hold its output; false: it goes at once
  bool alwaysPending;     // stays in the pending list: its timers run in every pass
  bool closeWhenStuck;    // closed when its queue stays full for kFullQueueLimit seconds
  PagePanel panel;        // where the status page shows it
  bool closingEntry;      // gets the closing entry with its statistics (verbose)
  // The output memory bound (-o): links of a higher rank drop their queued lines first, rank 0
  // never; a link held to its share is refused at once when it holds its share of the bound.
  uint8_t dropRank;
  bool heldToShare;
  LineCount lineCount;
  // Sent before its socket closes at shut-down (nullptr: closed without a word), and to a
  // connection of its listener refused for the limit.
  const char* shutdownText;
  const char* refusalText;
  // The port its listener is bound to, from the settings ("" none); nullptr: it has none.
  std::span<const char> (*listenPort)();
};
