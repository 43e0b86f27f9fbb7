// The JSON and metrics writers: texts from the network come out escaped as each form needs,
// whatever bytes they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "services/status_json.h"
#include "services/status_metrics.h"
#include "services/status_page.h"
#include "support/text.h"

namespace {

// Hostile calls, as a login or a radio frame may deliver them (at most 9 characters).
struct Hostile {
  const char* call;
  const char* json;   // the JSON string with its quotes
  const char* label;  // the label value
  const char* html;
};
const Hostile kHostile[] = {
    {"<b>&x", "\"<b>&x\"", "<b>&x", "&lt;b&gt;&amp;x"},
    {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\\\"b\\\\c", "a&quot;b\\c"},
    {"\x80\xe9\xff", "\"\\u0080\\u00e9\\u00ff\"", "\xc2\x80\xc3\xa9\xc3\xbf", "\x80\xe9\xff"},
    {"x\ny\x01", "\"x\\u000ay\\u0001\"", "x\\ny?", "x\ny\x01"},
};

StatusModel ModelWithCall(const char* call) {
  StatusModel model{};
  TextAssign(model.call, "N0CALL-10");
  TextAssign(model.version, "tarvane 0.1");
  model.time = 1797939123;
  StatusLink link{};
  link.kind = 'S';
  TextAssign(link.call, std::span<const char>(call, std::strlen(call) + 1));
  TextAssign(link.software, std::span<const char>(call, std::strlen(call) + 1));
  TextAssign(link.host, "127.0.0.1");
  TextAssign(link.port, "40000");
  link.age = 10;
  link.txFrames = 7;
  model.links.push_back(link);
  StatusHeard heard{};
  TextAssign(heard.call, std::span<const char>(call, std::strlen(call) + 1));
  heard.dataType = '"';
  TextAssign(heard.radioPort, "udp");
  model.heard.push_back(heard);
  StatusCoveragePoint point{};
  TextAssign(point.call, heard.call);
  point.distanceKm = 12.25;
  point.bearing = 359.96;
  point.age = 61;
  model.coverage.points.push_back(point);
  return model;
}

TEST(StatusForms, HostileCallsInEveryForm) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.json);
    const StatusModel model = ModelWithCall(h.call);
    Answer json;
    WriteStatusJson(model, json);
    EXPECT_NE(json.bytes.find(std::string("\"call\":") + h.json + ",\"verified\""),
              std::string::npos)
        << json.bytes;
    EXPECT_NE(json.bytes.find(std::string("\"software\":") + h.json), std::string::npos);
    EXPECT_NE(json.bytes.find(std::string("{\"call\":") + h.json + ",\"first_heard\""),
              std::string::npos);
    EXPECT_NE(json.bytes.find("\"data_type\":\"\\\"\""), std::string::npos);
    EXPECT_NE(json.bytes.find(std::string("{\"call\":") + h.json + ",\"bearing_degrees\""),
              std::string::npos);
    for (char c : json.bytes) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
    }

    Answer metrics;
    WriteMetrics(model, metrics);
    EXPECT_NE(
        metrics.bytes.find(std::string("tarvane_link_tx_lines_total{kind=\"client\",call=\"") +
                           h.label + "\",slot=\"1\"} 7\n"),
        std::string::npos)
        << metrics.bytes;

    Answer page;
    WriteStatusPage(model, PageOptions{}, page);
    EXPECT_NE(page.bytes.find(std::string("<TD ALIGN=\"LEFT\">") + h.html + "</TD>"),
              std::string::npos);
    EXPECT_NE(page.bytes.find(std::string("<TR BGCOLOR=\"#F0F0F0\"><TD>") + h.html + "</TD>"),
              std::string::npos);
  }
}

// The coverage picture's points in /status.json: the same stations, bearings and distances as
// on the page, around the server's position; null without one.
TEST(StatusForms, JsonCoverage) {
  StatusModel model = ModelWithCall("N0CALL-7");
  model.coverage.omitted = 4;
  model.coverage.points.push_back(model.coverage.points[0]);
  TextAssign(model.coverage.points[1].call, "N1DIGI");
  model.coverage.points[1].direct = false;
  model.coverage.points[0].direct = true;
  Answer json;
  WriteStatusJson(model, json);
  EXPECT_NE(json.bytes.find("],\"coverage\":{\"center\":null,\"limit\":300,\"points\":["
                            "{\"call\":\"N0CALL-7\",\"bearing_degrees\":360.0,"
                            "\"distance_km\":12.3,\"age_seconds\":61,\"direct\":true},"
                            "{\"call\":\"N1DIGI\",\"bearing_degrees\":360.0,"
                            "\"distance_km\":12.3,\"age_seconds\":61,\"direct\":false}],"
                            "\"omitted\":4},\"traffic\":"),
            std::string::npos)
      << json.bytes;
  model.coverage.centerKnown = true;
  model.serverLatitude = 48.0;
  model.serverLongitude = -11.5;
  Answer centred;
  WriteStatusJson(model, centred);
  EXPECT_NE(centred.bytes.find("\"coverage\":{\"center\":{\"latitude\":48.00000,"
                               "\"longitude\":-11.50000},\"limit\":300,"),
            std::string::npos)
      << centred.bytes;
}

// The labels of each link's series in /metrics, in the order of the links (newest first).
std::vector<std::string> LinkLabels(const StatusModel& model) {
  Answer metrics;
  WriteMetrics(model, metrics);
  std::vector<std::string> labels;
  const std::string prefix = "tarvane_link_tx_lines_total{";
  std::istringstream lines(metrics.bytes);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) labels.push_back(line.substr(prefix.size() - 1));
  }
  return labels;
}

// Per-link series are labelled by kind, call and slot, never by the peer's address and port:
// a reconnect, which comes from a new port, continues the series of the link it replaces.
TEST(StatusForms, LinkSeriesKeepTheirLabelsAcrossReconnects) {
  struct Link {
    char kind;
    const char* call;
    const char* port;
  };
  struct Case {
    const char* name;
    std::vector<Link> links;  // newest first, as the link list holds them
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"one client",
       {{'S', "N0CALL-7", "40000"}},
       {"{kind=\"client\",call=\"N0CALL-7\",slot=\"1\"}"}},
      {"the same client reconnected from another port",
       {{'S', "N0CALL-7", "51234"}},
       {"{kind=\"client\",call=\"N0CALL-7\",slot=\"1\"}"}},
      {"two links of one call: the older keeps slot 1",
       {{'S', "N0CALL-7", "40002"}, {'S', "N0CALL-7", "40001"}, {'S', "N0CALL-5", "40000"}},
       {"{kind=\"client\",call=\"N0CALL-7\",slot=\"2\"}",
        "{kind=\"client\",call=\"N0CALL-7\",slot=\"1\"}",
        "{kind=\"client\",call=\"N0CALL-5\",slot=\"1\"}"}},
      {"no call yet, and the uplink",
       {{'S', "", "40002"}, {'S', "", "40001"}, {'G', "", "14580"}},
       {"{kind=\"client\",call=\"-\",slot=\"2\"}", "{kind=\"client\",call=\"-\",slot=\"1\"}",
        "{kind=\"uplink\",call=\"-\",slot=\"1\"}"}},
      {"a client that calls itself like the placeholder still has series of its own",
       {{'S', "", "40001"}, {'S', "-", "40000"}},
       {"{kind=\"client\",call=\"-\",slot=\"2\"}", "{kind=\"client\",call=\"-\",slot=\"1\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusModel model{};
    for (const Link& l : c.links) {
      StatusLink link{};
      link.kind = l.kind;
      TextAssign(link.call, std::span<const char>(l.call, std::strlen(l.call) + 1));
      TextAssign(link.host, "127.0.0.1");
      TextAssign(link.port, std::span<const char>(l.port, std::strlen(l.port) + 1));
      model.links.push_back(link);
    }
    std::vector<std::string> want;
    for (const std::string& labels : c.labels) want.push_back(labels + " 0");
    EXPECT_EQ(LinkLabels(model), want);
  }
}

TEST(StatusForms, TheTablesEvictionsAndTheOutputMemoryAreCounted) {
  StatusModel model = ModelWithCall("N0CALL-7");
  model.dupeEvictions = 3;
  model.stationEvictions = 41;
  model.outputMemory = 4096;
  model.outputBound = 33554432;
  model.memoryDrops = 7;
  Answer metrics;
  WriteMetrics(model, metrics);
  EXPECT_NE(metrics.bytes.find("\ntarvane_duplicate_filter_evictions_total 3\n"),
            std::string::npos);
  EXPECT_NE(metrics.bytes.find("\ntarvane_station_table_evictions_total 41\n"), std::string::npos);
  EXPECT_NE(metrics.bytes.find("\ntarvane_output_memory_bytes 4096\n"), std::string::npos);
  EXPECT_NE(metrics.bytes.find("\ntarvane_output_memory_bound_bytes 33554432\n"),
            std::string::npos);
  EXPECT_NE(metrics.bytes.find("\ntarvane_output_memory_dropped_total 7\n"), std::string::npos);
}

TEST(StatusForms, EveryMetricFamilyHasHelpAndTypeBeforeItsSamples) {
  const StatusModel model = ModelWithCall("N0CALL-7");
  Answer metrics;
  WriteMetrics(model, metrics);
  ASSERT_EQ(metrics.bytes.back(), '\n');
  std::map<std::string, int> help, type;
  std::istringstream lines(metrics.bytes);
  std::string line;
  int samples = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (first == "#") {
      EXPECT_TRUE(second == "HELP" || second == "TYPE");
      EXPECT_EQ(third.rfind("tarvane_", 0), 0u);
      (second == "HELP" ? help : type)[third] += 1;
      if (second == "TYPE") {
        std::string kind;
        words >> kind;
        EXPECT_TRUE(kind == "gauge" || kind == "counter") << kind;
        EXPECT_EQ(kind == "counter",
                  third.size() > 6 && third.substr(third.size() - 6) == "_total");
      }
      continue;
    }
    const std::string name = first.substr(0, first.find('{'));
    EXPECT_EQ(help[name], 1) << name;
    EXPECT_EQ(type[name], 1) << name;
    ++samples;
  }
  for (const auto& [name, count] : help) EXPECT_EQ(count, 1) << name;
  EXPECT_GT(samples, 20);
}

TEST(StatusForms, JsonTimesAndNulls) {
  StatusModel model = ModelWithCall("N0CALL-7");
  model.started = 1797939000;
  model.radioConfigured = true;
  Answer json;
  WriteStatusJson(model, json);
  EXPECT_EQ(json.bytes.substr(0, 12), "{\"schema\":1,");
  EXPECT_NE(json.bytes.find("\"time\":{\"epoch\":1797939123,\"iso\":\"2026-12-22T11:32:03Z\"}"),
            std::string::npos);
  EXPECT_NE(json.bytes.find("\"last_frame\":null"), std::string::npos);
  EXPECT_NE(json.bytes.find("\"position\":null,\"distance_km\":null,\"bearing_degrees\":null"),
            std::string::npos);
  EXPECT_NE(json.bytes.find("\"via\":null"), std::string::npos);
  EXPECT_EQ(json.bytes.substr(json.bytes.size() - 3), "}}\n");
}

}  // namespace
