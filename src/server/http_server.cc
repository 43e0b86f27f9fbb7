#include "server/http_server.h"

#include <cstddef>
#include <string_view>

#include "core/log.h"
#include "server/server_state.h"
#include "server/status_gather.h"
#include "services/http_request.h"
#include "services/status_json.h"
#include "services/status_metrics.h"
#include "services/status_model.h"
#include "services/status_page.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kDiscardSize = 1024;  // one read of the rest of a request
constexpr int kDiscardLimit = 64;           // reads of the rest at the most

// The forms, each with the request's query: the page reads its options from it; the JSON
// document and the metrics are the same whatever it holds.
void WritePage(const StatusModel& model, std::string_view query, Answer& answer) {
  WriteStatusPage(model, PageOptionsOf(query), answer);
}
void WriteJson(const StatusModel& model, std::string_view, Answer& answer) {
  WriteStatusJson(model, answer);
}
void WriteMetricsText(const StatusModel& model, std::string_view, Answer& answer) {
  WriteMetrics(model, answer);
}

// What the server answers on each path.
struct HttpPath {
  std::string_view path;
  const char* contentType;
  void (*write)(const StatusModel&, std::string_view query, Answer&);
};
constexpr HttpPath kPaths[] = {
    {"/", "text/html; charset=iso-8859-1", WritePage},
    {"/status.json", "application/json", WriteJson},
    {"/metrics", "text/plain; version=0.0.4; charset=utf-8", WriteMetricsText},
};

constexpr char kTextType[] = "text/plain; charset=us-ascii";

// status ("404 Not Found") and the header fields for a body of length bytes.
void BuildHeader(std::string_view status, const char* contentType, std::size_t length,
                 bool allowHeader, std::string& header) {
  Answer digits;
  PutNumber(digits, length);
  header = "HTTP/1.1 ";
  header += status;
  header += "\r\nContent-Type: ";
  header += contentType;
  header += "\r\nContent-Length: ";
  header += digits.bytes;
  header += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (allowHeader) header += "Allow: GET, HEAD\r\n";
  header += "\r\n";
}

// A refusal: the status as its own short text body.
void Refuse(std::string_view status, bool allowHeader, bool head, std::string& header,
            Answer& body) {
  body = Answer{};
  Put(body, status);
  Put(body, "\n");
  BuildHeader(status, kTextType, body.bytes.size(), allowHeader, header);
  if (head) body.bytes.clear();
}

// Queues the whole answer on the link's output queue (its limit raised to hold it) and marks
// the link to be closed once the reader has taken it all, however slowly it reads. An answer the
// queue cannot take (a failed allocation) ends where it stopped.
void SendAnswer(Link* link, const std::string& header, const Answer& body) {
  // Read and drop the rest of the request first: unread input at close would reset the
  // connection instead of ending it cleanly, and the answer could be lost with it. A bounded
  // amount, so a client that never stops sending cannot hold the loop here.
  char discard[kDiscardSize];
  const Transport& transport = TransportOf(link->transport);
  for (int i = 0; i < kDiscardLimit && transport.read(link->socket, discard, sizeof discard) > 0;
       ++i) {
  }
  const uint64_t size = uint64_t{header.size()} + body.bytes.size();
  if (size > OutputLimit(link->output)) {
    link->output.limit = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  }
  // A std::string holds a NUL behind its bytes, which ends the text; the bodies hold none.
  bool queued = QueueText(link, std::span<const char>(header.c_str(), header.size() + 1)) &&
                QueueText(link, std::span<const char>(body.bytes.c_str(), body.bytes.size() + 1));
  if (!queued) {
    char entry[kLineSize];
    TextAssign(entry, "T:status answer to ");
    TextAppend(entry, link->host);
    TextAppend(entry, " ");
    TextAppend(entry, link->port);
    TextAppend(entry, " cut short: no memory for its output queue");
    LogEntry(kConnectionEvent, entry);
  }
  link->closeWhenSent = true;
}

}  // namespace

void BuildHttpAnswer(std::span<const char> line, std::string& header, Answer& body) {
  body = Answer{};
  const HttpRequest request = ParseRequestLine(line);
  const bool head = request.method == RequestMethod::kHead;
  if (request.check == RequestCheck::kMalformed) {
    Refuse("400 Bad Request", false, false, header, body);
    return;
  }
  if (request.check == RequestCheck::kBadVersion) {
    Refuse("505 HTTP Version Not Supported", false, head, header, body);
    return;
  }
  const HttpPath* found = nullptr;
  for (const HttpPath& path : kPaths) {
    if (path.path == request.path) found = &path;
  }
  if (found == nullptr) {
    Refuse("404 Not Found", false, head, header, body);
    return;
  }
  if (request.method == RequestMethod::kOther) {
    Refuse("405 Method Not Allowed", true, false, header, body);
    return;
  }
  StatusModel model;
  GatherStatus(model);
  found->write(model, request.query, body);
  if (body.full) {
    char entry[kLineSize];
    TextAssign(entry, "T:status answer for ");
    TextAppend(entry, line);
    TextAppend(entry, " over its limit of ");
    AppendNumber(entry, static_cast<int64_t>(kAnswerLimit));
    TextAppend(entry, " bytes, answered 500");
    LogEntry(kConnectionEvent, entry);
    Refuse("500 Internal Server Error", false, head, header, body);
    return;
  }
  BuildHeader("200 OK", found->contentType, body.bytes.size(), false, header);
  if (head) body.bytes.clear();
}

void ServeHttpRequest(Link* link, std::span<const char> line) {
  std::string header;
  Answer body;
  BuildHttpAnswer(line, header, body);
  SendAnswer(link, header, body);
}

void RefuseHttpRequest(Link* link) {
  if (link->closeWhenSent) return;  // answered already
  std::string header;
  Answer body;
  Refuse("400 Bad Request", false, false, header, body);
  SendAnswer(link, header, body);
}
