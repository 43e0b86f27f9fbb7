// The JSON and metrics writers: texts from the network come out escaped as each form needs,
// whatever bytes they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/test_support.h"
#include "services/status_json.h"
#include "services/status_metrics.h"
#include "services/status_page.h"
#include "support/text.h"

namespace {

// Hostile calls, as a login or a radio frame may deliver them (at most 9 characters).
struct Hostile {
  // Goes into the model as a link's call, as its software name and as a heard station's call, so
  // one row exercises several places of each output.
  const char* call;
  const char* json;   // the JSON string with its quotes
  // Each byte from 0x80 up turns into the two-byte UTF-8 form of the same code point, 0xe9 into c3
  // a9. A newline becomes a backslash and n, and the control byte 0x01 becomes a question mark.
  const char* label;  // the label value
  // Only the markup characters are replaced here; the high bytes and the control bytes of the rows
  // pass through unchanged.
  const char* html;
};
const Hostile kHostile[] = {
    {"<b>&x", "\"<b>&x\"", "<b>&x", "&lt;b&gt;&amp;x"},
    {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\\\"b\\\\c", "a&quot;b\\c"},
    {"\x80\xe9\xff", "\"\\u0080\\u00e9\\u00ff\"", "\xc2\x80\xc3\xa9\xc3\xbf", "\x80\xe9\xff"},
    {"x\ny\x01", "\"x\\u000ay\\u0001\"", "x\\ny?", "x\ny\x01"},
};

// Builds a model with one link, one heard station and one coverage point that share the given
// call. The other values are fixed, and several tests search for them literally, so changing one
// here breaks expectations further down.
StatusModel ModelWithCall(const char* call) {
  StatusModel model{};
  TextAssign(model.call, "N0CALL-10");
  TextAssign(model.version, "tarvane 0.1");
  model.time = 1797939123;
  StatusLink link{};
  link.kind = 'S';
  // The length is passed with one added, so that the terminator is part of the span, as it is when
  // a string literal is passed directly.
  TextAssign(link.call, std::span<const char>(call, std::strlen(call) + 1));
  TextAssign(link.software, std::span<const char>(call, std::strlen(call) + 1));
  TextAssign(link.host, "127.0.0.1");
  TextAssign(link.port, "40000");
  link.age = 10;
  // The value expected at the end of the link's sample in the metrics test.
  link.counts.txFrames = 7;
  model.links.push_back(link);
  StatusHeard heard{};
  TextAssign(heard.call, std::span<const char>(call, std::strlen(call) + 1));
  // A quote as the type character has to be escaped in the JSON by itself, apart from the call.
  heard.dataType = '"';
  TextAssign(heard.radioPort, "udp");
  model.heard.push_back(heard);
  StatusCoveragePoint point{};
  TextAssign(point.call, heard.call);
  // Chosen for rounding to one decimal. 12.25 is exact in binary and is expected as 12.3, where
  // rounding ties to even would give 12.2; the bearing 359.96 is expected as 360.0 and does not
  // turn into 0.0.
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
    // The same call occurs in several objects, so each search includes a neighbouring key to tell
    // which one is meant: "verified" for the link, "first_heard" for the heard station,
    // "bearing_degrees" for the coverage point.
    EXPECT_NE(json.bytes.find(std::string("\"call\":") + h.json + ",\"verified\""),
              std::string::npos)
        << json.bytes;
    EXPECT_NE(json.bytes.find(std::string("\"software\":") + h.json), std::string::npos);
    EXPECT_NE(json.bytes.find(std::string("{\"call\":") + h.json + ",\"first_heard\""),
              std::string::npos);
    EXPECT_NE(json.bytes.find("\"data_type\":\"\\\"\""), std::string::npos);
    EXPECT_NE(json.bytes.find(std::string("{\"call\":") + h.json + ",\"bearing_degrees\""),
              std::string::npos);
    // With high bytes escaped, the whole text must be printable ASCII and newlines. The test holds
    // whether char is signed or not: a high byte is either negative or above 0x7e, and fails both
    // ways.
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
    // Start and end tags are part of the search, so the escaped text must fill the cell without
    // anything before or after it.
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
  // Appending an element of the vector to itself is allowed by the standard library even when the
  // storage grows. The copy then differs from the first point only in its call and its direct
  // flag.
  model.coverage.points.push_back(model.coverage.points[0]);
  TextAssign(model.coverage.points[1].call, "N1DIGI");
  model.coverage.points[1].direct = false;
  model.coverage.points[0].direct = true;
  Answer json;
  WriteStatusJson(model, json);
  // One unbroken search string from the end of the preceding array to the next key, so the order
  // of the members, the order of the points and the absence of further members are checked
  // together.
  EXPECT_NE(json.bytes.find("],\"coverage\":{\"center\":null,\"limit\":300,\"points\":["
                            "{\"call\":\"N0CALL-7\",\"bearing_degrees\":360.0,"
                            "\"distance_km\":12.3,\"age_seconds\":61,\"direct\":true},"
                            "{\"call\":\"N1DIGI\",\"bearing_degrees\":360.0,"
                            "\"distance_km\":12.3,\"age_seconds\":61,\"direct\":false}],"
                            "\"omitted\":4},\"traffic\":"),
            std::string::npos)
      << json.bytes;
  // The centre is null until this flag is set. Coordinates are written with five decimals, so
  // -11.5 becomes -11.50000.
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
    // A match at position 0 means the line starts with the prefix, which leaves out the comment
    // lines of the family. Cutting one character short of the prefix keeps the opening brace, and
    // the sample's value stays at the end, as in {kind="client",call="N0CALL-7",slot="1"} 0.
    if (line.rfind(prefix, 0) == 0) labels.push_back(line.substr(prefix.size() - 1));
  }
  return labels;
}

// Per-link series are labelled by kind, call and slot, never by the peer's address and port:
// a reconnect, which comes from a new port, continues the series of the link it replaces.
TEST(StatusForms, LinkSeriesKeepTheirLabelsAcrossReconnects) {
  struct CaseLink {
    char kind;
    const char* call;
    const char* port;
  };
  struct Case {
    const char* name;
    // Slots are counted from the oldest link, that is from the end of this list, among links of
    // the same kind and call. A new link at the front therefore takes a higher number and leaves
    // the labels of the older ones alone.
    std::vector<CaseLink> links;  // newest first, as the link list holds them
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
    // Starts from zeroed counters, which is why the expected samples below end in 0.
    StatusModel model{};
    for (const CaseLink& l : c.links) {
      StatusLink link{};
      link.kind = l.kind;
      // For an empty call the span holds just the terminator, so it is never an empty span.
      TextAssign(link.call, std::span<const char>(l.call, std::strlen(l.call) + 1));
      TextAssign(link.host, "127.0.0.1");
      TextAssign(link.port, std::span<const char>(l.port, std::strlen(l.port) + 1));
      model.links.push_back(link);
    }
    std::vector<std::string> want;
    // LinkLabels returns the sample's value along with the labels, so the expected text needs it
    // too.
    for (const std::string& labels : c.labels) want.push_back(labels + " 0");
    EXPECT_EQ(LinkLabels(model), want);
  }
}

TEST(StatusForms, TheTablesEvictionsAndTheOutputMemoryAreCounted) {
  StatusModel model = ModelWithCall("N0CALL-7");
  // The numbers are distinct, so two counters written under each other's names would be noticed.
  model.dupeEvictions = 3;
  model.stationEvictions = 41;
  model.outputMemory = 4096;
  model.outputBound = 33554432;
  model.counts.memoryDrops = 7;
  Answer metrics;
  WriteMetrics(model, metrics);
  // The leading newline ties the name to the start of a line, so a comment line cannot match, and
  // the trailing one keeps 3 from matching a longer number.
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
  // Reading line by line below would accept a last line without its newline, so the ending is
  // checked here.
  ASSERT_EQ(metrics.bytes.back(), '\n');
  // How often each family's HELP and TYPE lines have been seen so far, by family name.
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
        // Holds the naming rule in both directions: a counter ends in _total and a gauge does not.
        // The size is tested first, because subtracting 6 from a shorter length would wrap around.
        EXPECT_EQ(kind == "counter",
                  third.size() > 6 && third.substr(third.size() - 6) == "_total");
      }
      continue;
    }
    // Without labels, find returns npos and substr keeps the whole word. A space inside a label
    // value would cut the word short, but only after the brace, so the name is still right.
    const std::string name = first.substr(0, first.find('{'));
    // Looking up an unseen name inserts it with a count of zero, so a sample that comes before its
    // HELP or TYPE line fails here.
    EXPECT_EQ(help[name], 1) << name;
    EXPECT_EQ(type[name], 1) << name;
    ++samples;
  }
  // Catches what the loop cannot: a second HELP line after the last sample of its family, or a
  // sample whose HELP line is missing.
  for (const auto& [name, count] : help) EXPECT_EQ(count, 1) << name;
  // Keeps the test from passing on a text with hardly any samples, where the checks in the loop
  // would have little to look at.
  EXPECT_GT(samples, 20);
}

TEST(StatusForms, JsonTimesAndNulls) {
  StatusModel model = ModelWithCall("N0CALL-7");
  model.started = 1797939000;
  model.radioConfigured = true;
  Answer json;
  WriteStatusJson(model, json);
  EXPECT_EQ(json.bytes.substr(0, 12), "{\"schema\":1,");
  // The epoch 1797939123 lies 355 whole days and 41523 seconds after the start of 2026, which is
  // 22 December at 11:32:03 UTC.
  EXPECT_NE(json.bytes.find("\"time\":{\"epoch\":1797939123,\"iso\":\"2026-12-22T11:32:03Z\"}"),
            std::string::npos);
  // A value the model does not know keeps its key and is written as null, not as zero or left out.
  EXPECT_NE(json.bytes.find("\"last_frame\":null"), std::string::npos);
  EXPECT_NE(json.bytes.find("\"position\":null,\"distance_km\":null,\"bearing_degrees\":null"),
            std::string::npos);
  EXPECT_NE(json.bytes.find("\"via\":null"), std::string::npos);
  // The closing braces of the last object and of the document, then one newline that ends the
  // answer.
  EXPECT_EQ(json.bytes.substr(json.bytes.size() - 3), "}}\n");
}

// The datagrams the system dropped at the radio socket, in every form: a count where the system
// counts them; null, no sample and nothing on the page where it does not. A KISS input has no
// such count.
TEST(StatusForms, TheRadioSocketsKernelDropsInEveryForm) {
  struct Case {
    const char* name;
    // Signed, because -1 stands for a system that does not count the drops; zero is a real count
    // and must be shown as one.
    int64_t drops;
    const char* json;    // the end of the UDP port's object
    const char* sample;  // nullptr: none
    // The final angle bracket matters most in the last row: right after the address a tag must
    // follow, so any text about drops would break the match.
    const char* panel;   // the UDP port's line in the radio panel
  };
  const Case cases[] = {
      {"none dropped", 0, "\"format\":\"text\",\"kernel_drops\":0}",
       "\ntarvane_radio_socket_kernel_drops_total{input=\"udp\"} 0\n",
       "udp port 9200 (monitor text lines) from 127.0.0.1, datagrams dropped by the system 0<"},
      {"some dropped", 4096, "\"format\":\"text\",\"kernel_drops\":4096}",
       "\ntarvane_radio_socket_kernel_drops_total{input=\"udp\"} 4096\n",
       "udp port 9200 (monitor text lines) from 127.0.0.1, datagrams dropped by the system 4096<"},
      {"not counted by the system", -1, "\"format\":\"text\",\"kernel_drops\":null}", nullptr,
       "udp port 9200 (monitor text lines) from 127.0.0.1<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusModel model = ModelWithCall("N0CALL-7");
    model.radioConfigured = true;
    StatusRadioPort udp{};
    TextAssign(udp.name, "udp");
    udp.kind = 'U';
    udp.open = true;
    udp.port = 9200;
    // The address as a number with its first octet in the highest byte: 0x7f is 127, which gives
    // 127.0.0.1.
    udp.acceptFrom = 0x7f000001;
    udp.kernelDrops = c.drops;
    model.radioPorts.push_back(udp);
    StatusRadioPort kiss{};
    TextAssign(kiss.name, "kiss1");
    kiss.kind = 'K';
    kiss.state = "connected";
    model.radioPorts.push_back(kiss);

    Answer json;
    WriteStatusJson(model, json);
    // The row's text closes the UDP object and the next port must follow at once, so the drop
    // count is shown to be that object's last member.
    EXPECT_NE(json.bytes.find(std::string("\"accept_from\":\"127.0.0.1\",") + c.json +
                              ",{\"name\":\"kiss1\""),
              std::string::npos)
        << json.bytes;
    // The KISS port must leave the member out entirely; a null there would raise the count to two.
    EXPECT_EQ(CountOf(json.bytes, "kernel_drops"), 1u);

    Answer metrics;
    WriteMetrics(model, metrics);
    const std::string family = "tarvane_radio_socket_kernel_drops_total";
    // The newline before and the brace after the name exclude the HELP and TYPE lines, so only
    // samples are counted.
    EXPECT_EQ(CountOf(metrics.bytes, "\n" + family + "{"), c.sample != nullptr ? 1u : 0u)
        << metrics.bytes;
    if (c.sample != nullptr) {
      EXPECT_NE(metrics.bytes.find(c.sample), std::string::npos);
    }

    Answer page;
    WriteStatusPage(model, PageOptions{}, page);
    EXPECT_NE(page.bytes.find(std::string("<br>\r\n") + c.panel), std::string::npos) << page.bytes;
  }
}

// ---------------------------------------------------------------------------------------------
// The documented schema of /status.json against the field tables.

// A JSON value of the schema, as far as the check needs it.
struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  std::string text;                                   // a string, or a number's or literal's text
  std::vector<Json> items;                            // an array
  std::vector<std::pair<std::string, Json>> members;  // an object, in order

  // The member of an object, or nullptr.
  const Json* Get(std::string_view key) const {
    // Values that are not objects have no members, so asking them for a key gives nullptr. The
    // result points into this value and is valid only as long as the members are not changed.
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

// A reader for a well-formed document; on anything else it marks itself failed.
class JsonReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader. The values it fills in own their
  // strings.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Succeeds only if the whole text was used up, so anything but white space after the first value
  // is a failure.
  bool Read(Json& value) {
    Value(value);
    Space();
    return ok_ && at_ == text_.size();
  }

 private:
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  // Skips white space first and moves past the character only if it matches, so a failed call can
  // be followed by a test for another one.
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void String(std::string& out) {
    if (!Take('"')) {
      ok_ = false;
      return;
    }
    // A backslash takes the next character along with it, so an escaped quote lands in the text
    // and does not end the string.
    while (ok_ && at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') ++at_;  // the escapes of the schema's texts stand for themselves
      if (at_ < text_.size()) out += text_[at_++];
    }
    ok_ = ok_ && Take('"');
  }
  // Decides by the first character and calls itself for nested values. Once ok_ is false it is
  // never set back, and the loops test it, so the first error ends the reading at every level.
  void Value(Json& value) {
    Space();
    if (!ok_ || at_ >= text_.size()) {
      ok_ = false;
      return;
    }
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.type = Json::Type::kObject;
      // Empty objects are finished here because the loop below insists on a member each time
      // round. For the same reason a comma before the closing brace is an error.
      if (Take('}')) return;
      do {
        std::pair<std::string, Json> member;
        String(member.first);
        if (!Take(':')) ok_ = false;
        Value(member.second);
        value.members.push_back(std::move(member));
      } while (ok_ && Take(','));
      ok_ = ok_ && Take('}');
    } else if (c == '[') {
      ++at_;
      value.type = Json::Type::kArray;
      if (Take(']')) return;
      do {
        // The element is added first and then filled in place. Nested calls add to the element's
        // own lists, never to this one, so the reference stays valid.
        value.items.emplace_back();
        Value(value.items.back());
      } while (ok_ && Take(','));
      ok_ = ok_ && Take(']');
    } else if (c == '"') {
      value.type = Json::Type::kString;
      String(value.text);
    } else {
      const std::size_t start = at_;
      while (at_ < text_.size() && std::strchr(",]} \t\r\n", text_[at_]) == nullptr) ++at_;
      value.text = std::string(text_.substr(start, at_ - start));
      // Whatever is neither null, true nor false counts as a number; its digits are not checked.
      value.type = value.text == "null"                            ? Json::Type::kNull
                   : value.text == "true" || value.text == "false" ? Json::Type::kBool
                                                                   : Json::Type::kNumber;
      // An empty word is an error, as when a closing bracket stands where a value is due, for
      // example after the last comma in [1,].
      ok_ = ok_ && at_ > start;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The types a member's schema lets through: its "type" or types, "time" for a reference to the
// time object, the type of its "const" or "enum" values, and everything its "oneOf" choices do.
void AllowedTypes(const Json& schema, std::set<std::string>& types) {
  // A single type is a string with no items and a list of types is an array with items, so one of
  // the two steps below does nothing.
  if (const Json* type = schema.Get("type")) {
    if (type->type == Json::Type::kString) types.insert(type->text);
    for (const Json& item : type->items) types.insert(item.text);
  }
  // Only the part after the last slash is kept, so a reference that ends in /time adds "time".
  if (const Json* ref = schema.Get("$ref")) {
    types.insert(ref->text.substr(ref->text.rfind('/') + 1));
  }
  const Json* constant = schema.Get("const");
  const Json* choices = schema.Get("enum");
  // One value is enough to tell the type: the constant, or else the first of the listed values.
  const Json* literal = constant != nullptr                             ? constant
                        : choices != nullptr && !choices->items.empty() ? &choices->items[0]
                                                                        : nullptr;
  if (literal != nullptr) types.insert(literal->type == Json::Type::kString ? "string" : "integer");
  // The choices add to the same set: a member that is either null or a reference to the time
  // object ends up with both "null" and "time".
  if (const Json* oneOf = schema.Get("oneOf")) {
    for (const Json& choice : oneOf->items) AllowedTypes(choice, types);
  }
}

// The names must match those AllowedTypes collects, which is why a time gives "time", the end of
// its reference, and not a JSON type. The switch has no default, so compilers can warn when a new
// form is not handled.
const char* SchemaTypeOf(FieldForm form) {
  switch (form) {
    case FieldForm::kCount:
      return "integer";
    case FieldForm::kFlag:
      return "boolean";
    case FieldForm::kTime:
      return "time";
    case FieldForm::kAddress:
    case FieldForm::kText:
      return "string";
  }
  return "";
}

// The member names of an object's schema, or of its "required" list.
std::set<std::string> Names(const Json* list) {
  // An object fills the set from its members and an array from its items. A list the schema lacks
  // gives an empty set, which shows up as failed comparisons in the caller and not as a null
  // access.
  std::set<std::string> names;
  if (list == nullptr) return names;
  for (const auto& [name, value] : list->members) names.insert(name);
  for (const Json& item : list->items) names.insert(item.text);
  return names;
}

// Holds one record's object to its schema: every member the table writes for the record is
// listed, required and of the form the row writes (null allowed where the record does not know
// the value), and every member the schema lists is written by the table or by hand.
template <typename Record, std::size_t N>
void ExpectSchemaFits(const Json* schema, const StatusField<Record> (&fields)[N],
                      const Record& record, const std::set<std::string>& byHand) {
  // A failed ASSERT leaves only this function; the calling test goes on with its next table.
  ASSERT_NE(schema, nullptr) << "the schema has no such object";
  const Json& object = *schema;
  const std::set<std::string> listed = Names(object.Get("properties"));
  const std::set<std::string> required = Names(object.Get("required"));
  // Starts with the members that no table row covers, so that the last loop does not report them
  // as unwritten.
  std::set<std::string> written = byHand;
  for (const StatusField<Record>& field : fields) {
    // Rows without a key name no JSON member and have nothing to compare.
    if (field.key == nullptr) continue;
    const FieldValue value = field.read(record);
    // A row may not apply to this record. It then does not count as written, and a schema that
    // lists the member for this record fails in the last loop.
    if (value.is == FieldValue::Is::kAbsent) continue;
    SCOPED_TRACE(field.key);
    written.insert(field.key);
    // Must stop here on failure, because the lookup of the member's schema below is dereferenced
    // without a further check.
    ASSERT_EQ(listed.count(field.key), 1u) << "the schema does not list the member";
    EXPECT_EQ(required.count(field.key), 1u) << "the schema does not require the member";
    std::set<std::string> types;
    AllowedTypes(*object.Get("properties")->Get(field.key), types);
    EXPECT_EQ(types.count(SchemaTypeOf(field.form)), 1u);
    // Null is required of the schema only when this record shows it can occur, so the callers pass
    // records with the value known and unknown.
    if (value.is == FieldValue::Is::kUnknown) {
      EXPECT_EQ(types.count("null"), 1u) << "the record does not know the value";
    }
  }
  for (const std::string& name : listed) {
    EXPECT_EQ(written.count(name), 1u) << "no row writes the schema's member " << name;
  }
}

// The value at the path of member names, or nullptr.
const Json* At(const Json& root, const std::vector<std::string>& path) {
  // Only member names are followed. The elements of an array are described by the schema's "items"
  // object, so a path goes through that name without an index.
  const Json* at = &root;
  for (const std::string& step : path) {
    if (at == nullptr) return nullptr;
    at = at->Get(step);
  }
  return at;
}

// The choice of a oneOf whose "kind" takes the text.
const Json* ChoiceOfKind(const Json* oneOf, std::span<const char> kind) {
  // Cuts the span to the length TextLength reports before comparing.
  const std::string text(kind.begin(), kind.begin() + TextLength(kind));
  // The caller must have checked oneOf for nullptr. A kind that no choice takes gives nullptr,
  // which ExpectSchemaFits reports as a missing object.
  for (const Json& choice : oneOf->items) {
    const Json* schema = At(choice, {"properties", "kind"});
    if (schema == nullptr) continue;
    if (const Json* constant = schema->Get("const");
        constant != nullptr && constant->text == text) {
      return &choice;
    }
    if (const Json* choices = schema->Get("enum")) {
      for (const Json& item : choices->items) {
        if (item.text == text) return &choice;
      }
    }
  }
  return nullptr;
}

TEST(StatusForms, TheSchemaListsEveryMemberTheTablesWriteAndNoOther) {
  std::ifstream file(std::string(TARVANE_SOURCE_DIR) + "/docs/status.schema.json");
  std::stringstream text;
  text << file.rdbuf();
  Json schema;
  // The string from str() is a temporary that lives until Read has returned, long enough for the
  // reader's view. If the file cannot be opened the text is empty, and Read fails on it.
  ASSERT_TRUE(JsonReader(text.str()).Read(schema));
  ASSERT_NE(schema.Get("properties"), nullptr);
  // Refers into schema, as do the pointers At returns, so schema must stay unchanged for the rest
  // of the test.
  const Json& top = *schema.Get("properties");

  // Each table with records that know their values and records that do not.
  StatusModel model{};
  StatusModel full = ModelWithCall("N0CALL-7");
  full.radioHeardAny = true;
  for (const StatusModel* m : {&model, &full}) {
    SCOPED_TRACE(m == &full ? "known" : "not known");
    ExpectSchemaFits(top.Get("server"), kServerFields, *m, {"position"});
    ExpectSchemaFits(top.Get("limits"), kLimitFields, *m, {});
    ExpectSchemaFits(top.Get("radio"), kRadioFields, *m, {});
  }
  StatusUplink up{};
  up.connected = true;
  TextAssign(up.lastFailure, "closed by the gateway");
  for (const StatusUplink& uplink : {StatusUplink{}, up}) {
    ExpectSchemaFits(top.Get("uplink"), kUplinkFields, uplink, {});
  }
  StatusTransmit transmitting{};
  transmitting.enabled = true;
  for (const StatusTransmit& transmit : {StatusTransmit{}, transmitting}) {
    ExpectSchemaFits(top.Get("transmit"), kTransmitFields, transmit, {"decisions", "recent"});
  }
  StatusTxRecord sentRecord{};
  sentRecord.decision = "sent";
  sentRecord.kind = "message";
  TextAssign(sentRecord.frame, "K1ABC-10>APZTRV:}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hi");
  // Copied before the reason is set, so the pair covers a record without a reason and one with it.
  StatusTxRecord refusedRecord = sentRecord;
  refusedRecord.reason = "not heard";
  for (const StatusTxRecord& record : {sentRecord, refusedRecord}) {
    ExpectSchemaFits(At(top, {"transmit", "properties", "recent", "items"}), kTxRecordFields,
                     record, {});
  }
  std::set<std::string> results;
  for (const GateResultName& name : kGateResultNames) results.insert(name.metric);
  // Comparing whole sets works both ways: a result missing from the schema fails, and so does a
  // name the table lacks.
  EXPECT_EQ(Names(At(top, {"transmit", "properties", "decisions", "properties"})), results);
  StatusUdpSender sender{};
  sender.age = 1;  // as the model makes it
  ExpectSchemaFits(At(top, {"udp_senders", "items"}), kUdpSenderFields, sender, {});
  // The same link as a client and as an uplink, since the rows may differ by kind.
  StatusLink uplinkLink = full.links[0];
  uplinkLink.kind = 'G';
  for (const StatusLink& link : {full.links[0], uplinkLink}) {
    ExpectSchemaFits(At(top, {"connections", "items"}), kLinkFields, link, {});
  }
  StatusHeard heardVia = full.heard[0];
  TextAssign(heardVia.via, "DIGI1");
  for (const StatusHeard& heard : {full.heard[0], heardVia}) {
    ExpectSchemaFits(At(top, {"heard", "items"}), kHeardFields, heard,
                     {"position", "distance_km", "bearing_degrees"});
  }
  // Every kind of radio port against the schema's choice for its kind.
  std::vector<StatusRadioPort> ports(4);
  // The ports differ in kind and in what they know: drops not counted, an address to accept from,
  // and an open port.
  ports[0].kind = 'U';
  ports[0].kernelDrops = -1;
  ports[1].kind = 'U';
  ports[1].acceptFrom = 0x7f000001;
  ports[2].kind = 'K';
  ports[3].kind = 'T';
  ports[3].open = true;
  const Json* choices = At(top, {"radio_ports", "items", "oneOf"});
  ASSERT_NE(choices, nullptr);
  for (StatusRadioPort& port : ports) {
    SCOPED_TRACE(port.kind);
    port.state = "connected";
    std::span<const char> kind;
    // Takes the kind's text from the table row that writes it, so the schema's choice is found by
    // the very word the JSON would carry.
    for (const StatusField<StatusRadioPort>& field : kRadioPortFields) {
      if (field.key != nullptr && std::string_view(field.key) == "kind") {
        kind = field.read(port).text;
      }
    }
    ExpectSchemaFits(ChoiceOfKind(choices, kind), kRadioPortFields, port, {});
  }

  // The traffic counters, which their own table names: the totals and each point of a series.
  std::set<std::string> counters;
  for (const TrafficName& name : kTrafficNames) counters.insert(name.key);
  EXPECT_EQ(Names(At(top, {"traffic", "properties", "totals", "properties"})), counters);
  // Added only after the totals have been compared: each point of a series also has its start, and
  // the totals do not.
  counters.insert("start");
  for (const char* series : {"minutes", "hours"}) {
    SCOPED_TRACE(series);
    EXPECT_EQ(Names(At(top, {"traffic", "properties", series, "properties", "points", "items",
                             "properties"})),
              counters);
  }
}

}  // namespace
