// /status.json: the whole status model as one JSON document (schema in the README; the
// "schema" member is raised whenever a member changes meaning or goes away).
#pragma once

#include "services/status_model.h"
#include "support/answer.h"

constexpr unsigned kStatusJsonSchema = 1;

void WriteStatusJson(const StatusModel& model, Answer& answer);
