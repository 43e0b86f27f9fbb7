// The HTTP status page: one page with the server's identity, uptime, UDP senders and links.
#pragma once

#include <span>

#include "core/state.h"

// Answers the request line on the link's socket, then closes it (socket -1).
void ServeStatusPage(TcpLink* link, std::span<const char> line);
