// The HTTP status page: one page with the server's identity, uptime, UDP senders and links.
#pragma once

#include <span>

#include "core/state.h"

// Answers the request line: queues the whole answer on the link's output queue and sets
// closeWhenSent, so that the loop closes the link once the reader has taken it all.
void ServeStatusPage(TcpLink* link, std::span<const char> line);
