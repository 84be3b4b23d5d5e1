/*
 * Checks the list type on its own and the lookups in the runtime's global lists. Tests on the
 * fixture run between InitRuntimeState and FreeRuntimeState, so they may read the globals, while
 * the plain ones work on local lists alone. Expected lists are built from pairs and compare by
 * content and order, however the bytes came to lie.
 */
#include "server/runtime/web_vars.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"

namespace {

class WebVarsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitRuntimeState(); }
  void TearDown() override { FreeRuntimeState(); }
};

TEST_F(WebVarsTest, StartupListsInOrder) {
  EXPECT_EQ(SettingVars, (TWebVariables{{"header_charset", "iso-8859-1"}, {"upload_max_size", "20"}}));
  EXPECT_EQ(StateVars, (TWebVariables{{"HEADERS_SENT", "FALSE"}, {"ERRORS", "0"}}));
  EXPECT_TRUE(RequestVars.empty());
  EXPECT_TRUE(HeaderVars.empty());
  EXPECT_TRUE(ShowErrors);
  EXPECT_FALSE(HaltOnError);
}

TEST_F(WebVarsTest, ReservedNamesAreRefusedInAnyCase) {
  TWebVariables list;
  for (const char* name : {"Session_Path", "OUTPUT_BUFFERING", "output_compression", "session_life_time"}) {
    EXPECT_FALSE(WebVarAdd(list, name, "x")) << name;
    EXPECT_FALSE(WebVarUpdate(list, name, "x", true)) << name;
  }
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(WebVarAdd(list, "session_path ", "x"));  // not the reserved name
}

TEST_F(WebVarsTest, DuplicatesFirstMatchAndUpdateOfAll) {
  TWebVariables list;
  // An empty list has nothing to match, and the update adds no entry: the size of 3 below counts
  // the adds alone.
  EXPECT_FALSE(WebVarUpdate(list, "a", "1", false));
  WebVarAdd(list, "a", "1");
  WebVarAdd(list, "a", "2");
  WebVarAdd(list, "A", "3");
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(WebVarUpdate(list, "a", "9", false));
  EXPECT_EQ(list, (TWebVariables{{"a", "9"}, {"a", "9"}, {"A", "3"}}));
  // Ignoring case, "A" matches as well, which the exact update above left at "3".
  EXPECT_TRUE(WebVarUpdate(list, "a", "7", true));
  EXPECT_EQ(list, (TWebVariables{{"a", "7"}, {"a", "7"}, {"A", "7"}}));
  EXPECT_FALSE(WebVarUpdate(list, "b", "1", true));
  EXPECT_EQ(list.size(), 3u);
}

TEST(WebVariablesTest, EntriesKeepTheirBytesWhenOthersChange) {
  TWebVariables list{{"a", "1"}, {"b", "22"}, {"", ""}};
  list.SetValue(1, "3");                                  // shorter: in place
  list.SetValue(0, std::string(1000, 'x'));               // longer: moved to the end
  for (int i = 0; i < 100; ++i) list.push_back(list[2]);  // its own bytes, while the buffer grows
  // Here 1006 bytes are in use and this copy needs 1001 more, so the buffer is replaced while the
  // entry's views still point into the old one.
  list.push_back(list[0]);
  ASSERT_EQ(list.size(), 104u);
  EXPECT_EQ(list[0], (TWebVariable{"a", std::string(1000, 'x')}));
  EXPECT_EQ(list[1], (TWebVariable{"b", "3"}));
  EXPECT_EQ(list[103], list[0]);
  size_t empty = 0;
  for (const TWebVariable& entry : list) empty += entry.name.empty() && entry.value.empty();
  // Entry 2 and its 100 copies.
  EXPECT_EQ(empty, 101u);
  const TWebVariables copy = list;
  EXPECT_EQ(copy, list);
  // The copy owns its bytes, so this change must not reach it.
  list.SetValue(2, "z");
  EXPECT_NE(copy, list);
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(WebVariablesTest, EntryBuiltInPieces) {
  TWebVariables list{{"first", "1"}};
  list.StartEntry();
  list.ExtendLastName("na");
  list.ExtendLastName("me");
  list.ExtendLastValue("val");
  list.ExtendLastValue(std::string(5000, 'v'));
  list.StartEntry();
  EXPECT_EQ(list, (TWebVariables{{"first", "1"}, {"name", "val" + std::string(5000, 'v')}, {"", ""}}));
}

TEST(WebVariablesTest, EntryWrittenInPlaceKeepsOnlyWhatIsKept) {
  TWebVariables list{{"first", "1"}};
  list.StartEntry();
  char* room = list.RoomAtEnd(8);
  std::memcpy(room, "nameXXXX", 8);
  // Of the 8 bytes written 4 count, so the growth below carries over "first1name" and none of the
  // X bytes.
  list.KeepLastName(4);
  room = list.RoomAtEnd(10000);  // grows: the bytes kept move along
  std::memcpy(room, "vYY", 3);
  list.KeepLastValue(1);
  list.StartEntry();
  const TWebVariables expected{{"first", "1"}, {"name", "v"}, {"", ""}};
  EXPECT_EQ(list, expected);
  TWebVariables moved = std::move(list);
  EXPECT_EQ(moved, expected);
  list = moved;  // a list moved from takes a copy again
  EXPECT_EQ(list, expected);
}

TEST_F(WebVarsTest, SettingsAndStateLookups) {
  EXPECT_EQ(GetSetting("HEADER_CHARSET"), "iso-8859-1");
  EXPECT_EQ(GetSetting("missing"), "");
  SetStateVar("errors", "5");
  // SetStateVar found "ERRORS" ignoring case, while GetStateVarInt wants the exact name and gives
  // 0 without a match.
  EXPECT_EQ(GetStateVarInt("errors"), 0);
  EXPECT_EQ(GetStateVarInt("ERRORS"), 5);
  SetStateVar("NEW_STATE", "x");
  ASSERT_EQ(StateVars.size(), 3u);
  // The entry exists, as the size of 3 shows, but its "x" reads as 0, just like a missing name.
  EXPECT_EQ(GetStateVarInt("NEW_STATE"), 0);
  EXPECT_EQ(GetStateVarInt("MISSING"), 0);
}

}  // namespace
