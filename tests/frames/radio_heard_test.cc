#include "frames/radio_heard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/text.h"

namespace {

TEST(RadioHeard, FirstUsedDigipeater) {
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"N0CALL>APRS:>direct\r\n", ""},
      {"N0CALL>APRS,WIDE1-1,WIDE2-1:>not repeated yet\r\n", ""},
      {"N0CALL>APRS,DIGI1*,WIDE2-1:>one hop\r\n", "DIGI1"},
      {"N0CALL>APRS,DIGI1,DIGI2*:>two hops, the first named\r\n", "DIGI1"},
      {"N0CALL>APRS,WIDE1*,WIDE2-1:>a repeater that did not put its call\r\n", "WIDE1"},
      {"N0CALL>APRS,qAR,N0CALL-10:>no radio path\r\n", ""},
      {"N0CALL>APRS,WIDE2-2,qAR,N0CALL-10*:>a star behind the q construct\r\n", ""},
      {"N0CALL>APRS,DIGI1*,qAR,N0CALL-10:>with the q construct\r\n", "DIGI1"},
      {"N0CALL>APRS,DIGI1*:>x,DIGI2*:\r\n", "DIGI1"},  // the information field is not the path
      {"N0CALL>APRS:>x,DIGI2*\r\n", ""},
      {"N0CALL>APRS,*:>x\r\n", ""},
      {"N0CALL>APRS,LONGDIGIPEATER*:>x\r\n", "LONGDIGI"},  // cut at the field
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char via[kStationCallSize + 1];
    std::memset(via, '#', sizeof via);
    FirstUsedDigipeater(std::span<const char>(c.line, std::strlen(c.line) + 1),
                        std::span<char>(via, kStationCallSize - 1));
    via[kStationCallSize - 1] = 0;
    EXPECT_STREQ(via, c.want);
    EXPECT_EQ(via[kStationCallSize], '#');
  }
}

TEST(RadioHeard, AcceptedFrameFillsItsEntry) {
  auto table = std::make_unique<StationTable>();
  FrameInfo info{};
  TextAssign(info.srcCall, "N0CALL-7");
  info.dataType = '!';
  info.position = Position{-0.2f, 0.8f};
  NoteRadioFrame(*table, "N0CALL-7>APRS,DIGI1*,qAR,N0CALL-10:!pos\r\n", info, 0, 1000);
  info.dataType = '>';
  info.position = Position{};
  NoteRadioFrame(*table, "N0CALL-7>APRS,qAR,N0CALL-10:>status\r\n", info, 0, 1060);

  const Station* station = FindStation(*table, "N0CALL-7");
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(station->heard);
  EXPECT_EQ(station->firstHeard, 1000u);
  EXPECT_EQ(station->lastHeard, 1060u);
  EXPECT_EQ(station->heardFrames, 2u);
  EXPECT_EQ(station->dataType, '>');
  EXPECT_STREQ(station->digipeater, "");  // the last frame came direct

  // Positions are the fan-out's to note (an object's under its own name): a radio frame leaves
  // the sender's position as it was, an object's frame included.
  NoteStationPosition(*table, "N0CALL-7", Position{-0.2f, 0.8f}, 1060);
  info.dataType = ';';
  info.position = Position{-0.5f, 0.5f};
  NoteRadioFrame(*table, "N0CALL-7>APRS,qAR,N0CALL-10:;OBJ      *1z\r\n", info, 0, 1100);
  EXPECT_EQ(station->position.latitude, 0.8f);
  EXPECT_EQ(station->heardFrames, 3u);
}

// A third-party frame on the air was sent by its outer source (here a gateway passing on an
// internet station's line): that one was heard, the inner source was not.
TEST(RadioHeard, ThirdPartyFrameNotesItsOuterSource) {
  auto table = std::make_unique<StationTable>();
  FrameInfo info{};
  TextAssign(info.srcCall, "N0NET-9");  // the frame checks keep the innermost source
  info.dataType = '!';
  NoteRadioFrame(*table,
                 "N0GATE-1>APRS,DIGI1*,qAR,N0CALL-10:}N0NET-9>APRS,TCPIP,N0GATE-1*:!pos\r\n", info,
                 2, 1000);
  EXPECT_EQ(FindStation(*table, "N0NET-9"), nullptr);
  const Station* station = FindStation(*table, "N0GATE-1");
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(station->heard);
  EXPECT_EQ(station->dataType, '}');
  EXPECT_EQ(station->port, 2u);
  EXPECT_STREQ(station->digipeater, "DIGI1");
}

}  // namespace
