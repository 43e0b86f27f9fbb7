// The status page in HTML, what an operator looks at first on top: the server's identity, the
// uplink and radio health panels (each saying why when it is not well, and what to do), the
// stations heard on the radio (a coverage picture and the table), then the table of UDP
// senders and connections and the traffic charts. Plain HTML with inline SVG for a Latin-1
// page: no script, nothing fetched from elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/status_model.h"
#include "support/answer.h"

constexpr uint32_t kRefreshLeast = 5;     // seconds: the shortest refresh the page asks for
constexpr uint32_t kRefreshMost = 3600;   // seconds: the longest
constexpr uint32_t kRefreshOffered = 30;  // seconds: the refresh the page's link offers

// What a request asks of the page besides the status.
struct PageOptions {
  uint32_t refresh;  // seconds after which the browser loads the page again; 0: never
};

// The options of a request's query: refresh=N, N held to kRefreshLeast to kRefreshMost. Other
// pairs, and a refresh that is no number, ask for nothing.
[[nodiscard]] PageOptions PageOptionsOf(std::string_view query);

void WriteStatusPage(const StatusModel& model, const PageOptions& options, Answer& answer);
