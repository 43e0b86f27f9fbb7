// The JSON and metrics writers: texts from the network come out escaped as each form needs,
// whatever bytes they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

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
    for (char c : json.bytes) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
    }

    Answer metrics;
    WriteMetrics(model, metrics);
    EXPECT_NE(
        metrics.bytes.find(std::string("tarvane_link_tx_lines_total{kind=\"client\",call=\"") +
                           h.label + "\",peer=\"127.0.0.1:40000\"} 7\n"),
        std::string::npos)
        << metrics.bytes;

    Answer page;
    WriteStatusPage(model, page);
    EXPECT_NE(page.bytes.find(std::string("<TD ALIGN=\"LEFT\">") + h.html + "</TD>"),
              std::string::npos);
    EXPECT_NE(page.bytes.find(std::string("<TR BGCOLOR=\"#F0F0F0\"><TD>") + h.html + "</TD>"),
              std::string::npos);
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
  EXPECT_NE(metrics.bytes.find("\ntarvane_duplicate_filter_evictions_total 3\n"), std::string::npos);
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
