/*
 * Queues a dated comment line at a steady interval on the links whose row asks for one. The due
 * times run on server.now, while the date and time in the text come from server.wallNow.
 */
#include "server/keepalive.h"

#include "server/server_state.h"
#include "support/calendar.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void BuildKeepalive(uint32_t time, std::span<char> dst) {
  const CivilDate date = DateOfDay(time / kSecondsPerDay);
  TextAssign(dst, "# ");
  TextAppend(dst, kVersionText);
  TextAppend(dst, " ");
  AppendTwoDigits(dst, date.day, " ");
  TextAppend(dst, kMonthNames[date.month - 1]);
  TextAppend(dst, " ");
  // The year goes out as two halves of two digits: 2026 gives 20, then 26 and a space.
  AppendTwoDigits(dst, date.year / 100, "");
  AppendTwoDigits(dst, date.year % 100, " ");
  AppendTimeOfDay(dst, time, " GMT ");
  TextAppend(dst, server.settings.serverCall);
  TextAppend(dst, "\r\n");
}

void RunKeepaliveTimer(Link* link) {
  const uint32_t interval = RoleOf(link).keepaliveInterval;
  if (interval == 0) return;
  if (link->nextKeepalive == 0) {  // first pass: schedule, send nothing yet
    link->nextKeepalive = server.now + interval;
    return;
  }
  if (server.now < link->nextKeepalive) return;
  char line[kLineSize];
  BuildKeepalive(server.wallNow, line);
  QueueLine(link, line);
  // Counting from the due time keeps a late pass from shifting the schedule: with an interval of
  // 20, a line due at 100 and queued at 103 is followed by one due at 120.
  link->nextKeepalive += interval;
  // After a gap the schedule restarts from now instead of sending a burst.
  if (server.now >= link->nextKeepalive) link->nextKeepalive = server.now + interval;
}
