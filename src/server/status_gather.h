// The status model gathered from the live state: the one pass over the links, tables and series
// that fills the records of services/status_model, which the page, the JSON document and the
// metrics render.
#pragma once

#include <cstdint>

#include "services/status_model.h"

// Reads the live state (server, its links, tables and series) into model. The link that asks
// (an HTTP link) is not among the links: only kinds 'S' and 'G' with a first send are.
void GatherStatus(StatusModel& model);

// The wall-clock time of an interval-clock time t, by the two clocks read in this pass.
uint32_t WallTimeOf(uint32_t t);
