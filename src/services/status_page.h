// The status page in HTML: the server's identity, the uplink and radio health panels, the table
// of UDP senders and connections, traffic charts (inline SVG) and the stations heard on the
// radio. Plain HTML for a Latin-1 page: no script, nothing fetched from elsewhere.
#pragma once

#include "services/status_model.h"
#include "support/answer.h"

void WriteStatusPage(const StatusModel& model, Answer& answer);
