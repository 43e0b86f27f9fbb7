/*
 * Renders a status snapshot of an APRS server as one HTML page, appended piece by piece to an
 * Answer. WriteStatusPage drives it, calling the section writers in page order; they read the
 * model without changing it. PutHead leaves BODY open for the last line of WriteStatusPage, while
 * the other sections close what they open. The two panels use a health state as an index into a
 * table of wording, which compile-time checks keep in step with the enums. PageOptionsOf turns a
 * request's query into the options, which PutHead alone uses.
 */
#include "services/status_page.h"

#include <cstddef>
#include <cstdint>

#include "services/coverage_plot.h"
#include "services/http_request.h"
#include "support/calendar.h"
#include "support/escape.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kNumberSize = 16;  // a number, a duration or a dotted IPv4 address

// The head is cut where variable parts go in. This piece leaves HEAD open so that the optional
// refresh meta tag can follow; kHeadTitleEnd starts inside TITLE and ends inside the H3 heading,
// which kHeadEnd closes. The page declares iso-8859-1, so a sign outside that charset, such as the
// square in the chart legend, has to be written as a character reference.
constexpr char kHeadStart[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML><HEAD>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<meta name=\"robots\" content=\"noindex,nofollow\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n";
// Tables scroll sideways in their own box on a narrow screen, so the text keeps its size.
constexpr char kHeadTitleEnd[] =
    " Status Report</TITLE>\r\n<style type=\"text/css\">\r\n"
    "body{margin:8px}\r\n"
    ".scroll{overflow-x:auto;max-width:100%}\r\n"
    ".panel{margin:6px auto;padding:4px 8px;max-width:60em;border:1px solid #808080;"
    "background:#E0F0E0}\r\n"
    ".alarm{background:#F8C0C0;border-color:#C00000}\r\n"
    ".warn{background:#F8E8A0;border-color:#C09000}\r\n"
    ".idle{background:#F0F0F0}\r\n"
    ".chart{max-width:40em;margin:0 auto}\r\n"
    ".chart svg{width:100%;height:auto}\r\n"
    ".heard td{white-space:nowrap}\r\n"
    ".why{font-style:italic}\r\n"
    ".plot{max-width:25em;margin:0 auto}\r\n"
    ".plot svg{width:100%;height:auto;border:1px solid #808080}\r\n"
    ".legend{text-align:center;font-size:90%}\r\n"
    "</style></HEAD><BODY><div align=\"center\"><H3>\r\n";
constexpr char kHeadEnd[] = "</H3></div>\r\n";

// Fifteen columns, as the COLSPAN says. PutUdpRow and PutLinkRow must each write fifteen cells:
// seven of their own, seven from PutTraffic and a last one. A new column needs a change in the
// heading, the COLSPAN and both row writers.
constexpr char kTableHead[] =
    "<TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" "
    "ALIGN=\"CENTER\" SUMMARY=\"Connection Table\">\r\n<TR VALIGN=\"BASELINE\" "
    "BGCOLOR=\"#9999CC\"><TH COLSPAN=15 ALIGN=\"CENTER\">Server Connections</TH></TR>\r\n<TR "
    "BGCOLOR=\"#CCCCFF\">\r\n<TH>Dir</TH><TH>IPnum</TH><TH>Port</TH><TH>Call</TH><TH>V</TH> "
    "<TH>Software</TH> <TH NOWRAP>Range Filter</TH><TH>TxByte</TH> <TH>TxFr</TH><TH "
    "NOWRAP>bit/s</TH><TH>RxByte</TH> <TH>RxFr</TH><TH NOWRAP>bit/s</TH><TH>Up</TH>"
    "<TH NOWRAP>Unverified dropped</TH></TR>";
constexpr char kTableEnd[] = "</TABLE>";

// Five columns, matched by the five cells PutDropTable writes for a link.
constexpr char kDropTableHead[] =
    "<TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" "
    "ALIGN=\"CENTER\" SUMMARY=\"Dropped Lines\">\r\n<TR "
    "BGCOLOR=\"#CCCCFF\"><TH>Dir</TH><TH>IPnum</TH>"
    "<TH>Port</TH><TH>Call</TH><TH NOWRAP>Lines dropped, output queue full</TH></TR>";

// What a health panel says in each state: its look (the panel's class: ok, idle, warn or
// alarm), its headline, and for every state that is not all well why it is so and what to do.
template <typename Health>
struct HealthWords {
  // Read only by EveryStateInOrder; the panels find a row by its position, so this field is what
  // ties the position to the state.
  Health state;
  // Added after "panel " in the class attribute. The style sheet has no rule for ok, so such a
  // panel keeps the plain colours of .panel.
  const char* look;
  // May be empty, as for kListening, where PutRadioPanel writes the whole headline itself.
  const char* headline;
  // Must not be null, since PutAdvice looks at its first character; an empty string means no
  // advice line. It goes out through Put, as the markup does, so a character special to HTML would
  // have to be written as a reference here.
  const char* advice;
};

// The uplink, in the order of UplinkHealth. kSilent's headline is followed by the seconds.
constexpr HealthWords<UplinkHealth> kUplinkWords[] = {
    {UplinkHealth::kUp, "ok", "up, verified", ""},
    {UplinkHealth::kNoGateway, "idle", "none configured",
     "No gateway is given: radio frames reach the clients of this server only. Name one with "
     "-g to gate them into APRS-IS."},
    {UplinkHealth::kNotWantedYet, "idle", "not connected, no radio frame yet",
     "The uplink opens with the first radio frame to gate; start with -k to keep it open from "
     "the start."},
    {UplinkHealth::kClosedIdle, "warn", "not connected since it closed",
     "No radio frame since the uplink closed: it reopens with the next frame, or start with -k. "
     "The last failure below says why it closed."},
    {UplinkHealth::kDown, "alarm", "DOWN, not logged in",
     "An uplink is wanted, but the last attempt failed (see the last failure below); the next "
     "one, to the next address or gateway, follows within 30 s. If they keep failing, check the "
     "gateways given with -g and the network of this machine."},
    {UplinkHealth::kConnecting, "alarm", "DOWN, connecting",
     "A name lookup or connect to the gateway below is under way; it is given up after 30 s. "
     "If this lasts, check the gateway's name and port (-g) and the network."},
    {UplinkHealth::kSilent, "alarm", "SILENT for",
     "Nothing came from the gateway for over 60 s, though gateways send a comment line every "
     "20 s or so: the way to it may be broken. At 120 s the uplink is closed and the next "
     "gateway tried."},
    {UplinkHealth::kAwaitingAnswer, "warn", "up, login not answered yet",
     "The gateway has 30 s to answer the login; lines to it go out meanwhile."},
    {UplinkHealth::kNoAnswer, "warn", "up, login NOT answered",
     "The gateway did not answer the login within 30 s and may drop what it is sent: check -p, "
     "the passcode of the server call (-s)."},
    {UplinkHealth::kUnverified, "warn", "up, NOT verified (check -p)",
     "The gateway took the login as unverified and drops what it is sent: check -p, the "
     "passcode of the server call (-s)."},
};

// The radio side, in the order of RadioHealth. kListening's headline is the last frame's age,
// kSilent's is followed by the time since it.
constexpr HealthWords<RadioHealth> kRadioWords[] = {
    {RadioHealth::kListening, "ok", "", ""},
    {RadioHealth::kNoInput, "idle", "no radio input configured",
     "Nothing is gated from the radio. Give -M or -R for frames from radio software over UDP, "
     "or -K or -T for a KISS TNC."},
    {RadioHealth::kInputDown, "warn", "a KISS input is NOT CONNECTED",
     "Check that the TNC or sound modem named below runs and takes connections at that address "
     "(or that the serial device is there); the input is tried again by itself."},
    {RadioHealth::kSilent, "warn", "no frame for",
     "Check that the radio software runs and sends to the port below (from the address named, "
     "if one is), and that the radio hears the channel."},
};

// Each table holds one row per state, at the state's own index.
template <typename Health, std::size_t N>
constexpr bool EveryStateInOrder(const HealthWords<Health> (&words)[N], Health last) {
  // The size is checked first: with too few rows a state could index past the end of the table.
  // The ten uplink rows, for instance, require kUnverified to have the value 9.
  if (N != static_cast<std::size_t>(last) + 1) return false;
  for (std::size_t i = 0; i < N; ++i) {
    // Catches rows that are swapped or doubled, which the size alone would not show; a panel would
    // then give the wrong advice.
    if (static_cast<std::size_t>(words[i].state) != i) return false;
  }
  return true;
}
// A state added at the end of either enum must also be named here as the last one. The check
// measures the table against this argument, so it can't notice a state that comes after it.
static_assert(EveryStateInOrder(kUplinkWords, UplinkHealth::kUnverified));
static_assert(EveryStateInOrder(kRadioWords, RadioHealth::kSilent));

// The panel's opening: its look, its name and the state's headline (without closing <strong>).
template <typename Health>
void PutPanelStart(Answer& answer, const char* id, const char* name,
                   const HealthWords<Health>& words) {
  // Leaves both the strong and the div element open. The caller may add a figure to the headline,
  // then has to close strong, call PutAdvice and, after its detail lines, close the div.
  Put(answer, "<div class=\"panel ");
  Put(answer, words.look);
  Put(answer, "\" id=\"");
  Put(answer, id);
  Put(answer, "\"><strong>");
  Put(answer, name);
  Put(answer, words.headline);
}

// Why the panel is not well and what to do, on a line of its own right below the headline.
template <typename Health>
void PutAdvice(Answer& answer, const HealthWords<Health>& words) {
  // A state that is all well has empty advice, and its panel gets neither the line break nor the
  // empty span.
  if (*words.advice == 0) return;
  Put(answer, "<br>\r\n<span class=\"why\">");
  Put(answer, words.advice);
  Put(answer, "</span>");
}

// The chart colours, one per line, in the order of kChartLines.
struct ChartLine {
  // Written below the chart beside a coloured square, not inside the SVG.
  const char* legend;
  // Used for both the polyline and its legend entry, so the two can't drift apart.
  const char* colour;
};
// The position of a row is the l that LineValue takes, so moving a row here without moving its
// case there would put a legend on the wrong curve.
constexpr ChartLine kChartLines[] = {
    {"radio accepted", "#208020"}, {"radio refused", "#C02020"}, {"duplicates", "#E08000"},
    {"to uplink", "#2050C0"},      {"from uplink", "#8040C0"},   {"to clients", "#008080"},
    {"dropped", "#000000"},
};
// The chart loops run to this count, so a row added above is drawn at once. LineValue needs a case
// for it too: an eighth row would otherwise fall to the default and repeat the dropped count.
constexpr std::size_t kChartLineCount = sizeof kChartLines / sizeof kChartLines[0];

// The value of chart line l in a point: the refusals are drawn as one line.
uint64_t LineValue(const StatusPoint& point, std::size_t l) {
  // Widened to 64 bits before any adding, so the sum of the refusals can't wrap at 32 bits.
  auto count = [&point](Traffic t) { return uint64_t{point.counts[static_cast<std::size_t>(t)]}; };
  switch (l) {
    case 0:
      return count(Traffic::kRadioAccepted);
    case 1:
      // Five reasons for refusal make one value: 3 syntax, 1 length and 2 comment refusals in a
      // point are drawn as 6. Duplicates are not among them; they have a line of their own.
      return count(Traffic::kRadioSyntax) + count(Traffic::kRadioLength) +
             count(Traffic::kRadioCall) + count(Traffic::kRadioQuery) +
             count(Traffic::kRadioComment);
    case 2:
      return count(Traffic::kRadioDuplicate);
    case 3:
      return count(Traffic::kUplinkOut);
    case 4:
      return count(Traffic::kUplinkIn);
    case 5:
      return count(Traffic::kClientOut);
    default:
      return count(Traffic::kDropped);
  }
}

// Writes a fixed buffer up to the length TextLength finds, not its full size, so the unused rest
// stays out of the page. It does no escaping of its own and is used here just for text made by
// this program's own formatters: durations, times and addresses.
void PutText(Answer& answer, std::span<const char> text) {
  Put(answer, std::string_view(text.data(), TextLength(text)));
}

void PutDuration(Answer& answer, uint32_t seconds) {
  char duration[kNumberSize];
  DurationToText(seconds, duration);
  PutText(answer, duration);
}

void PutTime(Answer& answer, uint32_t time) {
  char text[kIsoTimeSize];
  IsoTimeText(time, text);
  PutText(answer, text);
}

void PutNumberCell(Answer& answer, uint32_t value) {
  Put(answer, "<TD ALIGN=\"RIGHT\">");
  PutNumber(answer, value);
  Put(answer, "</TD>");
}

// The six traffic cells and the Up cell, shared by both kinds of row; the row's last cell
// follows.
void PutTraffic(Answer& answer, uint32_t txBytes, uint32_t txFrames, uint32_t rxBytes,
                uint32_t rxFrames, uint32_t t) {
  // t is the age of the row in seconds and serves twice: as the period over which BitRate spreads
  // the bytes, and as the Up cell. The rates are thus averages over the whole age, not the present
  // speed.
  PutNumberCell(answer, txBytes);
  PutNumberCell(answer, txFrames);
  PutNumberCell(answer, BitRate(txBytes, t));
  PutNumberCell(answer, rxBytes);
  PutNumberCell(answer, rxFrames);
  PutNumberCell(answer, BitRate(rxBytes, t));
  Put(answer, "<TD>");
  PutDuration(answer, t);
  Put(answer, "</TD>");
}

// A refresh of 0 means that the page does not reload. That one value decides both the meta tag in
// the head and which link is offered below the heading, so the two agree.
void PutHead(const StatusModel& model, const PageOptions& options, Answer& answer) {
  // Without a call the title is just "Status Report" and the heading starts at the bracketed
  // version.
  const bool haveCall = TextLength(model.call) > 0;
  Put(answer, kHeadStart);
  if (options.refresh > 0) {
    Put(answer, "<meta http-equiv=\"refresh\" content=\"");
    PutNumber(answer, options.refresh);
    Put(answer, "\">\r\n");
  }
  Put(answer, "<TITLE>");
  if (haveCall) PutHtml(answer, model.call);
  Put(answer, kHeadTitleEnd);
  if (haveCall) {
    Put(answer, "Server ");
    PutHtml(answer, model.call);
  }
  Put(answer, " [");
  PutHtml(answer, model.version);
  Put(answer, "] Maxusers ");
  PutNumber(answer, model.maxConnects);
  if (model.uptime > 0) {
    Put(answer, " Uptime ");
    PutDuration(answer, model.uptime);
  }
  Put(answer, kHeadEnd);
  // A refresh by the page itself, without script: the link asks for one, or ends it.
  Put(answer, "<div ALIGN=\"CENTER\" id=\"refresh\">");
  if (options.refresh > 0) {
    Put(answer, "Loaded again every ");
    PutNumber(answer, options.refresh);
    // The bare path carries no query, so PageOptionsOf leaves the refresh at 0 for the next page.
    Put(answer, " s. <a href=\"/\">Stop</a>");
  } else {
    // The answer to this link comes back through PageOptionsOf. kRefreshOffered must therefore not
    // lie below kRefreshLeast, or the page would reload at a slower pace than the link promised.
    Put(answer, "<a href=\"/?refresh=");
    PutNumber(answer, kRefreshOffered);
    Put(answer, "\">Load again every ");
    PutNumber(answer, kRefreshOffered);
    Put(answer, " s</a>");
  }
  Put(answer, "</div>\r\n");
}

// Builds the panel from independent parts: the headline with its advice, the gateway line while
// connected or connecting, and the attempts line whenever a gateway is configured. Without a
// gateway, only headline and advice are left.
void PutUplinkPanel(const StatusModel& model, Answer& answer) {
  const StatusUplink& uplink = model.uplink;
  // Indexed without a range check: the static_assert on kUplinkWords covers the states up to
  // kUnverified, so health must hold one of these.
  const auto& words = kUplinkWords[static_cast<std::size_t>(uplink.health)];
  PutPanelStart(answer, "uplink", "Uplink: ", words);
  // Completes the headline while strong is still open: 75 seconds of silence give "SILENT for 75
  // s".
  if (uplink.health == UplinkHealth::kSilent) {
    Put(answer, " ");
    PutNumber(answer, uplink.silentFor);
    Put(answer, " s");
  }
  Put(answer, "</strong>");
  PutAdvice(answer, words);
  if (uplink.connected || uplink.connecting) {
    Put(answer, "<br>\r\ngateway ");
    PutHtml(answer, uplink.host);
    Put(answer, " port ");
    PutHtml(answer, uplink.port);
    // The address is left out while it is empty, so the line can show the configured name and port
    // alone.
    if (TextLength(uplink.address) > 0) {
      Put(answer, " address ");
      PutHtml(answer, uplink.address);
    }
  }
  // Goes on in the gateway line, hence the leading comma. A connected uplink has passed the test
  // above as well, so there is always a line to continue.
  if (uplink.connected) {
    Put(answer, ", connected since ");
    PutTime(answer, uplink.since);
    Put(answer, uplink.receivedAny ? ", last line " : ", nothing received, ");
    PutNumber(answer, uplink.silentFor);
    Put(answer, " s ago, lines to ");
    PutNumber(answer, uplink.link.txFrames);
    Put(answer, ", from ");
    PutNumber(answer, uplink.link.rxFrames);
  }
  // Not tied to a connection: the advice for kClosedIdle and kDown sends the reader to the last
  // failure, which has to show while the uplink is closed.
  if (uplink.configured) {
    Put(answer, "<br>\r\nattempts ");
    PutNumber(answer, uplink.counts.attempts);
    Put(answer, ", last failure: ");
    if (TextLength(uplink.lastFailure) > 0) {
      PutHtml(answer, uplink.lastFailure);
    } else {
      Put(answer, "none");
    }
    Put(answer, ", backlog lines dropped ");
    PutNumber(answer, uplink.backlogDropped);
  }
  Put(answer, "</div>\r\n");
}

// A KISS input's line of the radio panel: "kiss1 KISS TCP 127.0.0.1:8001 connected 0:05:00,
// frames 812, bytes 61020, errors 0, connections 1" (its counters are the present connection's).
void PutKissPort(Answer& answer, const StatusRadioPort& port) {
  // The caller has already written the line break and the port's name, and sends UDP ports
  // elsewhere. Kind K is taken as TCP and anything else as serial, but only T adds a baud rate, so
  // a new kind needs a look at both tests.
  Put(answer, port.kind == 'K' ? " KISS TCP " : " KISS serial ");
  PutHtml(answer, port.address);
  if (port.kind == 'T') {
    Put(answer, " ");
    PutNumber(answer, port.baud);
    Put(answer, " baud");
  }
  Put(answer, " ");
  Put(answer, port.open ? "connected " : "NOT CONNECTED, ");
  if (port.open) {
    PutDuration(answer, port.age);
    Put(answer, ", ");
  } else {
    // For a closed input the state text takes the place that the connection's age has for an open
    // one; the counters follow in both cases.
    Put(answer, port.state);
    Put(answer, ", ");
  }
  Put(answer, "frames ");
  PutNumber(answer, port.connection.rxFrames);
  Put(answer, ", bytes ");
  PutNumber(answer, port.connection.rxBytes);
  Put(answer, ", errors ");
  PutNumber(answer, port.connection.rxErrors);
  Put(answer, ", connections ");
  PutNumber(answer, port.input.connects);
}

// Works like the uplink panel, with one detail line per radio port instead of the gateway line.
// The ports and the time of the last frame appear only when a radio input is configured.
void PutRadioPanel(const StatusModel& model, Answer& answer) {
  const auto& words = kRadioWords[static_cast<std::size_t>(model.radioHealth)];
  PutPanelStart(answer, "radio", "Radio: ", words);
  if (model.radioHealth == RadioHealth::kSilent) {
    Put(answer, " ");
    PutDuration(answer, model.radioSilentFor);
  } else if (model.radioHealth == RadioHealth::kListening) {
    if (model.radioHeardAny) {
      Put(answer, "last frame ");
      PutNumber(answer, model.radioSilentFor);
      Put(answer, " s ago");
    } else {
      Put(answer, "no frame yet");
    }
  }
  Put(answer, "</strong>");
  PutAdvice(answer, words);
  if (model.radioConfigured) {
    for (const StatusRadioPort& port : model.radioPorts) {
      char number[kNumberSize];
      Put(answer, "<br>\r\n");
      PutHtml(answer, port.name);
      // Any kind but U is a KISS input, whose line PutKissPort finishes. The rest of the loop body
      // is for UDP ports, which have a port number and possibly a sender filter.
      if (port.kind != 'U') {
        PutKissPort(answer, port);
        continue;
      }
      Put(answer, " port ");
      PutNumber(answer, port.port);
      Put(answer, port.axudp ? " (AXUDP frames)" : " (monitor text lines)");
      // Zero stands for no limit on the sender, so no address is named.
      if (port.acceptFrom != 0) {
        IpToText(port.acceptFrom, 0, number);
        Put(answer, " from ");
        PutText(answer, number);
      }
      // A negative value means that there is no count to show. Zero is a real count and is
      // printed, and the test also keeps the cast below from turning -1 into a huge number.
      if (port.kernelDrops >= 0) {
        Put(answer, ", datagrams dropped by the system ");
        PutNumber(answer, static_cast<uint64_t>(port.kernelDrops));
      }
      if (!port.open) Put(answer, ", NOT OPEN");
    }
    if (model.radioHeardAny) {
      Put(answer, "<br>\r\nlast frame at ");
      PutTime(answer, model.radioLastFrame);
    }
  }
  Put(answer, "</div>\r\n");
}

void PutUdpRow(Answer& answer, const StatusUdpSender& sender) {
  char number[kNumberSize];
  Put(answer, "<TR BGCOLOR=\"#E0E0F0\" ALIGN=\"CENTER\">\r\n<TD>udp</TD><TD>");
  IpToText(sender.address, 0, number);
  PutText(answer, number);
  Put(answer, "</TD>");
  PutNumberCell(answer, sender.port);
  // Call, V, Software and Range Filter stay empty for a UDP sender, but the cells must be there to
  // keep the traffic figures under their headings.
  Put(answer, "<TD></TD><TD></TD><TD></TD><TD></TD>");
  const UdpSenderCounts& c = sender.counts;
  PutTraffic(answer, c.txBytes, c.txFrames, c.rxBytes, c.rxFrames, sender.age);
  Put(answer, "<TD></TD></TR>");
}

void PutLinkRow(Answer& answer, const StatusLink& link) {
  Put(answer, "<TR ALIGN=\"CENTER\" ");
  // Each text first ends the TR tag opened above with its colour, then starts the Dir cell. Kind S
  // is a client that connected to this server; any other kind is shown as outgoing.
  Put(answer, link.kind == 'S' ? "BGCOLOR=\"#C0E0C0\"><TD>in" : "BGCOLOR=\"#D0C0C0\"><TD>out");
  Put(answer, "</TD><TD ALIGN=\"CENTER\">");
  PutHtml(answer, link.host);
  Put(answer, "</TD><TD ALIGN=\"RIGHT\">");
  PutHtml(answer, link.port);
  Put(answer, "</TD><TD ALIGN=\"LEFT\">");
  PutHtml(answer, link.call);
  Put(answer, "</TD><TD>");
  // The two marks are independent, so the V cell may read "v", "p", "vp" or nothing.
  if (link.verified) Put(answer, "v");
  if (link.positionKnown) Put(answer, "p");
  Put(answer, "</TD><TD WIDTH=50>");
  PutHtml(answer, link.software);
  Put(answer, "</TD><TD WIDTH=50>");
  PutHtml(answer, link.filter);
  Put(answer, "</TD>");
  const LinkCounts& c = link.counts;
  PutTraffic(answer, c.txBytes, c.txFrames, c.rxBytes, c.rxFrames, link.age);
  // Only a client can be unverified: the uplink's lines always go on.
  if (link.kind == 'S') {
    PutNumberCell(answer, link.counts.unverifiedDrops);
  } else {
    Put(answer, "<TD></TD>");
  }
  Put(answer, "</TR>");
}

// UDP senders come first, then the links. The table is written even when both lists are empty,
// leaving just its headings.
void PutConnectionTable(const StatusModel& model, Answer& answer) {
  Put(answer, "<div class=\"scroll\">");
  Put(answer, kTableHead);
  for (const StatusUdpSender& sender : model.udpSenders) PutUdpRow(answer, sender);
  for (const StatusLink& link : model.links) PutLinkRow(answer, link);
  Put(answer, kTableEnd);
  Put(answer, "</div>\r\n");
  // The clients that went away take their counts along; the total since start stays.
  const uint64_t unverified = model.totals[static_cast<std::size_t>(Traffic::kUnverified)];
  if (unverified > 0) {
    Put(answer,
        "<div ALIGN=\"CENTER\" id=\"unverified\">Lines of unverified clients dropped since "
        "start: ");
    PutNumber(answer, unverified);
    Put(answer, "</div>\r\n");
  }
}

// Links whose output queue refused lines, with the count: a table of its own below the
// connection table, shown only when there is such a link.
void PutDropTable(const StatusModel& model, Answer& answer) {
  // Tells whether the table has been opened, which happens at the first link with drops. With drop
  // counts of 0, 3 and 0 the table opens at the second link, gets one row and is closed after the
  // loop; with zeros alone nothing is written.
  bool any = false;
  for (const StatusLink& link : model.links) {
    if (link.counts.txDrops == 0) continue;
    if (!any) {
      Put(answer, "<div class=\"scroll\">");
      Put(answer, kDropTableHead);
      any = true;
    }
    Put(answer, "<TR ALIGN=\"CENTER\" BGCOLOR=\"#F0E0C0\"><TD>");
    Put(answer, link.kind == 'S' ? "in" : "out");
    Put(answer, "</TD><TD>");
    PutHtml(answer, link.host);
    Put(answer, "</TD><TD>");
    PutHtml(answer, link.port);
    Put(answer, "</TD><TD>");
    PutHtml(answer, link.call);
    Put(answer, "</TD>");
    PutNumberCell(answer, link.counts.txDrops);
    Put(answer, "</TR>");
  }
  if (any) Put(answer, "</TABLE></div>\r\n");
}

// A line chart of the series: one polyline per chart line over a fixed frame, the largest
// value at the top. The SVG scales with the width of its box; the legend is HTML text beside it,
// so it stays readable on a phone.
template <std::size_t N>
void PutChart(Answer& answer, const char* id, const char* title, const char* leftLabel,
              const StatusPoint (&points)[N]) {
  // The plot frame in viewBox units. The rect below repeats it as plain text: 392 - 36 = 356 wide
  // and 140 - 8 = 132 high, so a change here must be made there and in the label positions too.
  constexpr uint32_t kLeft = 36, kRight = 392, kTop = 8, kBottom = 140;
  // Starts at 1, not 0, because the y values are divided by it. A series of zeros then draws flat
  // lines at the bottom, with 1 as the top label.
  uint64_t top = 1;
  for (const StatusPoint& point : points) {
    for (std::size_t l = 0; l < kChartLineCount; ++l) {
      // One maximum for the whole chart: the curves share a scale and can be compared, though a
      // busy line flattens the quiet ones.
      if (LineValue(point, l) > top) top = LineValue(point, l);
    }
  }
  Put(answer, "<div class=\"chart\"><H4 ALIGN=\"CENTER\">");
  Put(answer, title);
  Put(answer, "</H4>\r\n<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"");
  Put(answer, id);
  Put(answer, "\" viewBox=\"0 0 400 162\" role=\"img\"><title>");
  Put(answer, title);
  Put(answer,
      "</title>\r\n<rect x=\"36\" y=\"8\" width=\"356\" height=\"132\" fill=\"#FFFFFF\" "
      "stroke=\"#808080\"/>\r\n"
      "<g font-size=\"13\" font-family=\"sans-serif\" fill=\"#000000\">"
      "<text x=\"32\" y=\"18\" text-anchor=\"end\">");
  PutNumber(answer, top);
  Put(answer,
      "</text><text x=\"32\" y=\"140\" text-anchor=\"end\">0</text><text x=\"36\" "
      "y=\"157\">");
  Put(answer, leftLabel);
  Put(answer, "</text><text x=\"392\" y=\"157\" text-anchor=\"end\">now</text></g>\r\n");
  // SVG paints later elements over earlier ones, so where curves meet, the last row of kChartLines
  // stays visible.
  for (std::size_t l = 0; l < kChartLineCount; ++l) {
    Put(answer, "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"");
    Put(answer, kChartLines[l].colour);
    Put(answer, "\" points=\"");
    for (std::size_t i = 0; i < N; ++i) {
      // Spreads the points evenly from edge to edge. With N = 60, point 0 lies at 36, point 30 at
      // 36 + 356 * 30 / 59 = 217 and point 59 at 392. The series must therefore run from oldest to
      // newest to fit the labels, and N must be at least 2, or this divides by zero.
      const uint64_t x = kLeft + (kRight - kLeft) * i / (N - 1);
      // SVG counts y downwards, so the height is taken off the bottom edge: a value of 50 under a
      // top of 200 gives 140 - 132 * 50 / 200 = 107. Multiplying before dividing matters, since in
      // whole numbers 50 / 200 would be 0.
      const uint64_t y = kBottom - (kBottom - kTop) * LineValue(points[i], l) / top;
      if (i > 0) Put(answer, " ");
      PutNumber(answer, x);
      Put(answer, ",");
      PutNumber(answer, y);
    }
    Put(answer, "\"/>\r\n");
  }
  Put(answer, "</svg>\r\n<div ALIGN=\"CENTER\">");
  for (std::size_t l = 0; l < kChartLineCount; ++l) {
    Put(answer, "<span style=\"color:");
    Put(answer, kChartLines[l].colour);
    Put(answer, ";white-space:nowrap\">&#9632; ");
    Put(answer, kChartLines[l].legend);
    Put(answer, "</span> ");
  }
  Put(answer, "</div></div>\r\n");
}

// Writes the heading, the coverage plot and then the table. The number in the heading is the
// number of rows that follow.
void PutHeardTable(const StatusModel& model, Answer& answer) {
  Put(answer, "<H4 ALIGN=\"CENTER\">Stations heard on the radio (");
  PutNumber(answer, model.heard.size());
  Put(answer, ")</H4>\r\n");
  WriteCoveragePlot(model.coverage, answer);
  Put(answer,
      "<div class=\"scroll\"><TABLE class=\"heard\" id=\"heard\" BORDER=\"0\" "
      "CELLPADDING=\"3\" CELLSPACING=\"1\" BGCOLOR=\"#000000\" ALIGN=\"CENTER\" "
      "SUMMARY=\"Stations heard\">\r\n<TR BGCOLOR=\"#CCCCFF\"><TH>Call</TH><TH>Last heard "
      "(UTC)</TH><TH>First heard (UTC)</TH><TH>Frames</TH><TH>Type</TH><TH>Via</TH>"
      "<TH>Position</TH><TH>km</TH><TH>Bearing</TH><TH>Port</TH>");
  // While transmitting: which stations the gate counts as local on its port.
  const bool transmitting = model.transmit.enabled;
  // The same flag adds this heading and the matching cell in each row, giving eleven columns
  // instead of ten.
  if (transmitting) Put(answer, "<TH>Local for TX</TH>");
  Put(answer, "</TR>\r\n");
  for (const StatusHeard& heard : model.heard) {
    Put(answer, "<TR BGCOLOR=\"#F0F0F0\"><TD>");
    PutHtml(answer, heard.call);
    Put(answer, "</TD><TD>");
    PutTime(answer, heard.lastHeard);
    Put(answer, "</TD><TD>");
    PutTime(answer, heard.firstHeard);
    Put(answer, "</TD><TD ALIGN=\"RIGHT\">");
    PutNumber(answer, heard.frames);
    Put(answer, "</TD><TD ALIGN=\"CENTER\">");
    // One character made into a zero-terminated text so that it can pass through PutHtml: APRS
    // data types include the angle brackets, which would otherwise be read as markup.
    const char type[2] = {heard.dataType, 0};
    PutHtml(answer, type);
    Put(answer, "</TD><TD>");
    // An empty via is spelled out as "direct", so it can't be mistaken for a missing value.
    if (TextLength(heard.via) > 0) {
      PutHtml(answer, heard.via);
    } else {
      Put(answer, "direct");
    }
    Put(answer, "</TD><TD>");
    if (heard.positionKnown) {
      PutDecimal(answer, heard.latitude, 4);
      Put(answer, " ");
      PutDecimal(answer, heard.longitude, 4);
    }
    Put(answer, "</TD><TD ALIGN=\"RIGHT\">");
    // Distance and bearing hang on a flag of their own, so a row may give coordinates and still
    // leave these two cells empty.
    if (heard.distanceKnown) PutDecimal(answer, heard.distanceKm, 1);
    Put(answer, "</TD><TD ALIGN=\"RIGHT\">");
    if (heard.distanceKnown) {
      // From 359.5 on, the nearest whole degree would be 360, which is north again, so 0 is passed
      // instead: 359.7 becomes 0, while 359.4 is handed on as it is.
      PutDecimal(answer, heard.bearing >= 359.5 ? 0.0 : heard.bearing, 0);
      Put(answer, "&deg;");
    }
    Put(answer, "</TD><TD>");
    PutHtml(answer, heard.radioPort);
    Put(answer, "</TD>");
    if (transmitting) {
      Put(answer, "<TD>");
      // Without data the cell stays empty, which differs from "no": that is a decision, and comes
      // with its hops and age.
      if (heard.txKnown) {
        Put(answer, heard.txLocal ? "yes, " : "no, ");
        PutNumber(answer, heard.txHops);
        Put(answer, heard.txHops == 1 ? " hop, " : " hops, ");
        PutDuration(answer, heard.txAge);
        Put(answer, " ago");
      }
      Put(answer, "</TD>");
    }
    Put(answer, "</TR>\r\n");
  }
  Put(answer, "</TABLE></div>\r\n");
}

// The transmitting gateway, while it is on: its port and settings, the count of each result,
// and the latest decisions about messages and courtesy positions, newest first.
void PutTransmitTable(const StatusModel& model, Answer& answer) {
  const StatusTransmit& t = model.transmit;
  // While transmitting is off, the section leaves no trace, not even a heading; PutHeardTable
  // drops its extra column by the same flag.
  if (!t.enabled) return;
  Put(answer, "<H4 ALIGN=\"CENTER\">Transmitting on ");
  PutHtml(answer, t.port);
  if (t.dryRun) Put(answer, " (dry run: nothing is sent)");
  Put(answer, "</H4>\r\n<P ALIGN=\"CENTER\" id=\"transmit-counts\">path ");
  if (TextLength(t.path) > 0) {
    PutHtml(answer, t.path);
  } else {
    Put(answer, "none");
  }
  Put(answer, ", frames in the last minute ");
  PutNumber(answer, t.sentLastMinute);
  Put(answer, ", in the last 5 minutes ");
  PutNumber(answer, t.sentLastFive);
  for (const GateResultName& name : kGateResultNames) {
    Put(answer, "; ");
    Put(answer, name.tag);
    Put(answer, " ");
    // Indexed by the result's own value, not by the position in kGateResultNames, so the names can
    // be listed in any order.
    PutNumber(answer, t.counts.results[static_cast<std::size_t>(name.result)]);
  }
  Put(answer,
      "</P>\r\n<div class=\"scroll\"><TABLE id=\"transmit\" BORDER=\"0\" CELLPADDING=\"3\" "
      "CELLSPACING=\"1\" BGCOLOR=\"#000000\" ALIGN=\"CENTER\" SUMMARY=\"Transmit decisions\">"
      "\r\n<TR BGCOLOR=\"#CCCCFF\"><TH>Time (UTC)</TH><TH>Decision</TH><TH>Reason</TH>"
      "<TH>Kind</TH><TH>Line</TH><TH>Frame</TH></TR>\r\n");
  for (const StatusTxRecord& record : model.txRecords) {
    Put(answer, "<TR BGCOLOR=\"#F0F0F0\"><TD>");
    PutTime(answer, record.time);
    Put(answer, "</TD><TD>");
    Put(answer, record.decision);
    Put(answer, "</TD><TD>");
    // The reason may be null, which leaves its cell empty. The decision and the kind are written
    // without such a test, so each record must have both.
    if (record.reason != nullptr) Put(answer, record.reason);
    Put(answer, "</TD><TD>");
    Put(answer, record.kind);
    Put(answer, "</TD><TD>");
    PutHtml(answer, record.line);
    Put(answer, "</TD><TD>");
    PutHtml(answer, record.frame);
    Put(answer, "</TD></TR>\r\n");
  }
  Put(answer, "</TABLE></div>\r\n");
}

}  // namespace

// Gives either 0, when QueryNumber finds no usable refresh, or a value of at least kRefreshLeast.
// A request for a shorter interval is raised to that limit rather than refused, which bounds how
// often a page left open loads again.
PageOptions PageOptionsOf(std::string_view query) {
  PageOptions options{};
  uint32_t refresh = 0;
  if (QueryNumber(query, "refresh", kRefreshMost, refresh)) {
    options.refresh = refresh < kRefreshLeast ? kRefreshLeast : refresh;
  }
  return options;
}

// PutHead has to come first and the closing tags last, as each section writes its markup straight
// into the body. The sections between them don't depend on each other, so their order is a matter
// of what the reader should see first.
void WriteStatusPage(const StatusModel& model, const PageOptions& options, Answer& answer) {
  PutHead(model, options, answer);
  // What an operator looks at first: is the server connected, does it hear the radio, whom.
  PutUplinkPanel(model, answer);
  PutRadioPanel(model, answer);
  PutHeardTable(model, answer);
  PutTransmitTable(model, answer);
  PutConnectionTable(model, answer);
  PutDropTable(model, answer);
  PutChart(answer, "minutes", "Traffic per minute, last 60 minutes", "-60 min", model.minutes);
  PutChart(answer, "hours", "Traffic per hour, last 48 hours", "-48 h", model.hours);
  Put(answer, "</BODY></HTML>");
}
