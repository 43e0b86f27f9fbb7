#include "services/status_page.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/sockets.h"
#include "frames/filter.h"
#include "frames/login.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kPieceSize = 1024;   // one piece of the answer; also the discard buffer
constexpr std::size_t kScratchSize = 256;  // the filter text of a link
constexpr std::size_t kNumberSize = 16;    // a number, a duration or a dotted IPv4 address
// " / " has to begin at one of the offsets 0 to kRequestOffsets - 1 (a method of up to 7 letters).
constexpr std::size_t kRequestOffsets = 8;

constexpr char kRootPath[] = " / ";

// HTTP/1.0 answers carry a status line and headers so that browsers accept the page; the
// character set matches the one the page itself declares.
constexpr char kPageHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";
constexpr char kNotFound[] =
    "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

constexpr char kHeadStart[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML><HEAD><TITLE>";
constexpr char kHeadTitleEnd[] =
    " Status Report</TITLE>\r\n<style type=\"text/css\">\r\n<meta http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=iso-8859-1\">\r\n<meta name=\"robots\" "
    "content=\"noindex,nofollow\"></style></HEAD><BODY><div align=\"center\"><H3>\r\n";
constexpr char kHeadEnd[] = "</H3></div>\r\n";

constexpr char kTableHead[] =
    "<TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" "
    "ALIGN=\"CENTER\" SUMMARY=\"Connection Table\">\r\n<TR VALIGN=\"BASELINE\" "
    "BGCOLOR=\"#9999CC\"><TH COLSPAN=14 ALIGN=\"CENTER\">Server Connections</TH></TR>\r\n<TR "
    "BGCOLOR=\"#CCCCFF\">\r\n<TH>Dir</TH><TH>IPnum</TH><TH>Port</TH><TH>Call</TH><TH>V</TH> "
    "<TH>Software</TH> <TH NOWRAP>Range Filter</TH><TH>TxByte</TH> <TH>TxFr</TH><TH "
    "NOWRAP>bit/s</TH><TH>RxByte</TH> <TH>RxFr</TH><TH NOWRAP>bit/s</TH><TH>Up</TH></TR>";

constexpr char kTableEnd[] = "</TABLE>";
constexpr char kPageEnd[] = "</BODY></HTML>";

constexpr char kDropTableHead[] =
    "<TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" "
    "ALIGN=\"CENTER\" SUMMARY=\"Dropped Lines\">\r\n<TR BGCOLOR=\"#CCCCFF\"><TH>Dir</TH><TH>IPnum</TH>"
    "<TH>Port</TH><TH>Call</TH><TH NOWRAP>Lines dropped, output queue full</TH></TR>";

// Appends text to dst with & < > " written as entities, so that calls, software names and
// filters sent by clients cannot place markup in the operator's browser. The escaped form goes
// straight into dst's free room, each character's form whole or not at all: a cut row never ends
// in half an entity, and nothing is written past dst.
void AppendEscaped(std::span<char> dst, std::span<const char> text) {
  std::size_t at = TextLength(dst);
  const std::size_t length = TextLength(text);
  for (std::size_t i = 0; i < length; ++i) {
    const char single[2] = {text[i], 0};
    const char* form = single;
    switch (text[i]) {
      case '&': form = "&amp;"; break;
      case '<': form = "&lt;"; break;
      case '>': form = "&gt;"; break;
      case '"': form = "&quot;"; break;
      default: break;
    }
    const std::size_t formLength = std::strlen(form);
    if (formLength > dst.size() - at) break;
    std::memcpy(dst.data() + at, form, formLength);
    at += formLength;
  }
  if (at < dst.size()) dst[at] = 0;
}

void AppendNumberCell(std::span<char> piece, uint32_t value) {
  char number[kNumberSize];
  UintToText(value, 1, number);
  TextAppend(piece, "<TD ALIGN=\"RIGHT\">");
  TextAppend(piece, number);
  TextAppend(piece, "</TD>");
}

// The six traffic cells and the Up cell, shared by both kinds of row.
void AppendTraffic(std::span<char> piece, uint32_t txBytes, uint32_t txFrames, uint32_t rxBytes,
                   uint32_t rxFrames, uint32_t t) {
  AppendNumberCell(piece, txBytes);
  AppendNumberCell(piece, txFrames);
  AppendNumberCell(piece, BitRate(txBytes, t));
  AppendNumberCell(piece, rxBytes);
  AppendNumberCell(piece, rxFrames);
  AppendNumberCell(piece, BitRate(rxBytes, t));
  char duration[kNumberSize];
  DurationToText(t, duration);
  TextAppend(piece, "<TD>");
  TextAppend(piece, duration);
  TextAppend(piece, "</TD></TR>");
}

// Seconds since the start time; a start at or after now counts as 1 so that rates stay defined.
uint32_t AgeSince(uint32_t start) { return start < server.now ? server.now - start : 1; }

bool IsPageRequest(std::span<const char> line) {
  // The three characters must lie inside the text: the capacity end alone is no match.
  const std::size_t length = TextLength(line);
  for (std::size_t i = 0; i < kRequestOffsets; ++i) {
    if (i + TextLength(kRootPath) <= length && MatchAt(line, i, kRootPath)) return true;
  }
  return false;
}

void BuildHead(std::span<char> piece) {
  const bool haveCall = TextLength(server.serverCall) > 0;
  TextAssign(piece, kHeadStart);
  if (haveCall) AppendEscaped(piece, server.serverCall);
  TextAppend(piece, kHeadTitleEnd);
  if (haveCall) {
    TextAppend(piece, "Server ");
    AppendEscaped(piece, server.serverCall);
  }
  char number[kNumberSize];
  TextAppend(piece, " [");
  TextAppend(piece, kVersionText);
  TextAppend(piece, "] Maxusers ");
  UintToText(server.maxConnects, 1, number);
  TextAppend(piece, number);
  if (server.startTime < server.now) {
    DurationToText(server.now - server.startTime, number);
    TextAppend(piece, " Uptime ");
    TextAppend(piece, number);
  }
  // Lines for the uplink that were never sent: shown once there are any.
  if (server.backlog.dropped > 0) {
    UintToText(server.backlog.dropped, 1, number);
    TextAppend(piece, " Uplink backlog dropped ");
    TextAppend(piece, number);
  }
  TextAppend(piece, kHeadEnd);
}

void BuildUdpRow(std::span<char> piece, const UdpSource& source) {
  char number[kNumberSize];
  TextAssign(piece, "<TR BGCOLOR=\"#E0E0F0\" ALIGN=\"CENTER\">\r\n<TD>udp</TD><TD>");
  IpToText(source.ip, 0, number);
  TextAppend(piece, number);
  TextAppend(piece, "</TD>");
  AppendNumberCell(piece, source.port);
  TextAppend(piece, "<TD></TD><TD></TD><TD></TD><TD></TD>");
  AppendTraffic(piece, source.txBytes, source.txFrames, source.rxBytes, source.rxFrames,
                AgeSince(source.since));
}

void BuildLinkRow(std::span<char> piece, const TcpLink& link) {
  const bool inbound = link.kind == 'S';
  TextAssign(piece, "<TR ALIGN=\"CENTER\" ");
  if (inbound) {
    TextAppend(piece, "BGCOLOR=\"#C0E0C0\"><TD>in");
  } else {
    TextAppend(piece, "BGCOLOR=\"#D0C0C0\"><TD>out");
  }
  TextAppend(piece, "</TD><TD ALIGN=\"CENTER\">");
  AppendEscaped(piece, link.host);
  TextAppend(piece, "</TD><TD ALIGN=\"RIGHT\">");
  AppendEscaped(piece, link.port);
  TextAppend(piece, "</TD><TD ALIGN=\"LEFT\">");
  AppendEscaped(piece, link.call);
  TextAppend(piece, "</TD><TD>");
  if (link.verified) TextAppend(piece, "v");
  if (PositionIsSet(link.position)) TextAppend(piece, "p");
  TextAppend(piece, "</TD><TD WIDTH=50>");
  AppendEscaped(piece, link.software);
  TextAppend(piece, "</TD><TD WIDTH=50>");
  if (inbound) {
    char filterText[kScratchSize];
    FilterToText(link.filter, filterText);
    AppendEscaped(piece, filterText);
  } else {
    AppendEscaped(piece, server.uplinkFilter);
  }
  TextAppend(piece, "</TD>");
  AppendTraffic(piece, link.txBytes, link.txFrames, link.rxBytes, link.rxFrames,
                AgeSince(link.connectTime));
}

// The answer goes into the link's output queue piece by piece and leaves as the socket takes
// it, however slowly the reader reads. A piece the queue cannot hold (it is sized for the page,
// so only a failed allocation does this) ends the answer there.
struct PageWriter {
  TcpLink* link;
  bool whole;
};

void QueuePiece(PageWriter& page, std::span<const char> piece) {
  if (page.whole && !QueueText(page.link, piece)) page.whole = false;
}

// Links whose output queue refused lines, with the count: a table of its own below the
// connection table, shown only when there is such a link.
void QueueDropTable(PageWriter& page, std::span<char> piece) {
  bool any = false;
  for (const TcpLink* link = server.links; link != nullptr; link = link->next) {
    if (link->txDrops == 0 || (link->kind != 'S' && link->kind != 'G')) continue;
    if (!any) {
      QueuePiece(page, kDropTableHead);
      any = true;
    }
    TextAssign(piece, "<TR ALIGN=\"CENTER\" BGCOLOR=\"#F0E0C0\"><TD>");
    if (link->kind == 'S') {
      TextAppend(piece, "in");
    } else {
      TextAppend(piece, "out");
    }
    TextAppend(piece, "</TD><TD>");
    AppendEscaped(piece, link->host);
    TextAppend(piece, "</TD><TD>");
    AppendEscaped(piece, link->port);
    TextAppend(piece, "</TD><TD>");
    AppendEscaped(piece, link->call);
    TextAppend(piece, "</TD>");
    AppendNumberCell(piece, link->txDrops);
    TextAppend(piece, "</TR>");
    QueuePiece(page, piece);
  }
  if (any) QueuePiece(page, "</TABLE>");
}

void QueuePage(PageWriter& page) {
  char piece[kPieceSize];
  QueuePiece(page, kPageHeader);
  BuildHead(piece);
  QueuePiece(page, piece);
  QueuePiece(page, kTableHead);
  if (server.udpSocket >= 0) {
    for (const UdpSource& source : server.udpSources) {
      // Senders silent for 600 s or more are gone (unsigned 32-bit time arithmetic).
      if (static_cast<uint32_t>(source.lastHeard + kUdpSourceExpiry) <= server.now) continue;
      BuildUdpRow(piece, source);
      QueuePiece(page, piece);
    }
  }
  for (const TcpLink* link = server.links; link != nullptr; link = link->next) {
    // Links on which nothing was ever sent, and HTTP links, are not shown.
    if (link->connectTime == 0 || (link->kind != 'S' && link->kind != 'G')) continue;
    BuildLinkRow(piece, *link);
    QueuePiece(page, piece);
  }
  QueuePiece(page, kTableEnd);
  QueueDropTable(page, piece);
  QueuePiece(page, kPageEnd);
}

}  // namespace

void ServeStatusPage(TcpLink* link, std::span<const char> line) {
  const bool wanted = IsPageRequest(line);

  // The rest of the request (its header lines) is read and dropped before answering; a bounded
  // amount, so a client that never stops sending cannot hold the loop here.
  constexpr int kDiscardLimit = 64;  // pieces of kPieceSize bytes
  char discard[kPieceSize];
  for (int i = 0; i < kDiscardLimit && ReceiveBytes(link->socket, discard, sizeof discard) > 0; ++i) {
  }

  PageWriter page{link, true};
  if (wanted) {
    QueuePage(page);
  } else {
    QueuePiece(page, kNotFound);
  }
  // The loop sends the queue and closes the link once it is empty.
  link->closeWhenSent = true;
}
