// The HTTP side of the status: one request per connection, answered from a table of paths
// (/, /status.json, /metrics; GET and HEAD), then the connection is closed. Every answer, the
// refusals included, carries Content-Type, an exact Content-Length and Cache-Control: no-store.
#pragma once

#include <span>
#include <string>

#include "support/answer.h"

struct Link;

// The answer to a request line: the status line and header fields in header, the body in body
// (empty for HEAD, whose Content-Length is still that of the body GET would get). Reads the
// live status for the known paths.
void BuildHttpAnswer(std::span<const char> line, std::string& header, Answer& body);

// Answers the request line: the rest of the request is read and dropped (a bounded amount), the
// whole answer goes on the link's output queue and closeWhenSent is set, so that the loop closes
// the link once the reader has taken it all.
void ServeHttpRequest(Link* link, std::span<const char> line);

// Answers 400 in the same way to a request whose first line is empty or does not fit the line
// buffer; nothing when the link has been answered already.
void RefuseHttpRequest(Link* link);
