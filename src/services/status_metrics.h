// /metrics: the counters and gauges of the status model in the Prometheus text exposition
// format 0.0.4. Every name starts with tarvane_; every family has its HELP and TYPE lines.
// Per-link series carry kind, call and slot labels, so a client that reconnects continues its
// series (their number is bounded by -m).
#pragma once

#include "services/status_model.h"
#include "support/answer.h"

void WriteMetrics(const StatusModel& model, Answer& answer);
