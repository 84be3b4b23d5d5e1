#include "server/runtime/request_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "server/runtime/cookies.h"
#include "server/runtime/url_decoder.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"
#include "tests/support/url_reference.h"

namespace {

using namespace std::string_literals;

TBodySource FromString(const std::string& data) {
  // The position is shared because std::function may copy the lambda, and all copies must go on
  // from the same place. Once the data are used up n is 0, which tells the reader that the source
  // has ended.
  auto pos = std::make_shared<size_t>(0);
  return [data, pos](char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, data.size() - *pos);
    std::memcpy(buffer, data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override { InitRuntimeState(); }
  void TearDown() override { FreeRuntimeState(); }
  TWebVariables Intake(const TRequestMeta& meta, const std::string& body = "") {
    ReadRequestFrom(meta, FromString(body));
    return RequestVars;
  }
};

TEST_F(RequestTest, MethodsDecideWhatIsRead) {
  EXPECT_EQ(Intake({"GET", "a=1&b=2", "", ""}), (TWebVariables{{"a", "1"}, {"b", "2"}}));
  // Without this the a and b of the GET request would still be in the list.
  InitRuntimeState();
  EXPECT_EQ(Intake({"POST", "x=1", "3", "application/x-www-form-urlencoded"}, "y=2"),
            (TWebVariables{{"x", "1"}, {"y", "2"}}));
  for (const char* method : {"HEAD", "PUT", "get", "post", ""}) {
    InitRuntimeState();
    EXPECT_TRUE(Intake({method, "a=1", "3", "application/x-www-form-urlencoded"}, "y=2").empty()) << method;
  }
}

TEST_F(RequestTest, ContentTypes) {
  EXPECT_EQ(Intake({"POST", "", "3", "Application/X-WWW-Form-Urlencoded; charset=UTF-8"}, "y=2"),
            (TWebVariables{{"y", "2"}}));
  InitRuntimeState();
  EXPECT_TRUE(Intake({"POST", "", "3", "text/plain"}, "y=2").empty());
  InitRuntimeState();
  const std::string multipart = "--B\r\nContent-Disposition: form-data; name=m\r\n\r\nv\r\n--B--\r\n";
  // The query string's fields come before those of the body. The upper-case B matches only because
  // the boundary is taken from the content type as sent, not from its lowered copy.
  EXPECT_EQ(
      Intake({"POST", "q=1", std::to_string(multipart.size()), "multipart/form-data; boundary=B"}, multipart),
      (TWebVariables{{"q", "1"}, {"m", "v"}}));
}

TEST(ReadBodyTest, PadsShortInputAndReadsNoMore) {
  EXPECT_EQ(ReadBody(FromString("0123456789"), 100), "0123456789" + std::string(90, '\x1A'));
  EXPECT_EQ(ReadBody(FromString("0123456789"), 4), "0123");
  EXPECT_EQ(ReadBody(FromString(""), 0), "");
}

TEST_F(RequestTest, LengthIsCappedAndMalformedLengthsReadNothing) {
  size_t seen = 0;
  auto counting = [&seen](char* buffer, size_t capacity) {
    const size_t n = std::min<size_t>(capacity, 65536);
    std::memset(buffer, 'a', n);
    seen += n;
    return n;
  };
  ReadRequestFrom({"POST", "", "30000000", "text/plain"}, counting);
  EXPECT_EQ(seen, 20971520u);
  for (const char* length : {"-5", "abc", "", "20 "}) {
    seen = 0;
    ReadRequestFrom({"POST", "", length, "text/plain"}, counting);
    EXPECT_EQ(seen, 0u) << length;
  }
}

TEST_F(RequestTest, UrlEncodedSplitting) {
  struct TCase {
    std::string Text;
    TWebVariables Vars;
  };
  const TCase cases[] = {
      {"a&b=c", {{"a&b", "c"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x=1&flag", {{"x", "1"}, {"flag", ""}}},
      {"x=1&", {{"x", "1"}}},
      {"a=1&&b=2", {{"a", "1"}, {"&b", "2"}}},
      {"=x", {{"", "x"}}},
      {"\\a=1", {{"a", "1"}}},
      {"a%3Db=c%26d", {{"a=b", "c&d"}}},
      {"k=", {{"k", ""}}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    RequestVars.clear();
    ParseUrlEncoded(c.Text);
    EXPECT_EQ(RequestVars, c.Vars) << c.Text;
  }
}

// The list as the plain reading of the rules splits it.

TWebVariables ReferenceList(std::string_view text, char value_end, bool skip_blanks) {
  TWebVariables list;
  for (const auto& [name, value] : url_reference::Split(text, value_end, skip_blanks))
    list.push_back({name, value});
  return list;
}

TEST_F(RequestTest, SplittingAgreesWithThePlainReadingOnEveryShortText) {
  // Put in front alone, the run lengthens the name; after "v=" it lengthens the value.
  const std::string run(TUrlPartDecoder::kBlockInput + 1, 'x');
  // Each kind of byte that the splitters tell apart.
  for (const std::string& body : url_reference::AllTexts("a=&;% +4\\", 5)) {
    // Alone, and after a run long enough that the decoder searches blocks.
    for (const std::string& text : {body, run + body, "v=" + run + body}) {
      RequestVars.clear();
      ParseUrlEncoded(text);
      ASSERT_EQ(RequestVars, ReferenceList(text, '&', false)) << text;
      // RequestCookies needs no clearing here, as ParseCookies empties it first.
      ParseCookies(text);
      ASSERT_EQ(RequestCookies, ReferenceList(text, ';', true)) << text;
    }
  }
}

TEST_F(RequestTest, BodySplitWhileReadingEqualsWholeTextSplit) {
  const std::string texts[] = {"a&b=c",       "a=b=c&d", "\\a=1&&b=2&", "=x&flag", "k=%41%4", "x=1&%zz=+",
                               "a%%=b%+&c%4", "%2B%",    "+%41+=%",     "%=%&%",   ""};
  for (const std::string& text : texts) {
    RequestVars.clear();
    ParseUrlEncoded(text);
    const TWebVariables whole = RequestVars;
    RequestVars.clear();
    auto pos = std::make_shared<size_t>(0);
    ReadRequestFrom({"POST", "", std::to_string(text.size()), "application/x-www-form-urlencoded"},
                    [&text, pos](char* buffer, size_t capacity) {
                      const size_t n = std::min<size_t>({1, capacity, text.size() - *pos});
                      std::memcpy(buffer, text.data() + *pos, n);
                      *pos += n;
                      return n;
                    });
    EXPECT_EQ(RequestVars, whole) << text;
  }
}

TEST_F(RequestTest, TheIntakeKeepsAtMostTenThousandFields) {
  auto pairs = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "f" + std::to_string(i) + "=v&";
    return text;
  };
  const std::string form = "application/x-www-form-urlencoded";
  // The query string and the body count together.
  const std::string body = pairs(kMaxRequestFields - 3);
  ReadRequestFrom({"POST", "q=1&r=2&s=3", std::to_string(body.size()), form}, FromString(body));
  EXPECT_EQ(RequestVars.size(), kMaxRequestFields);
  EXPECT_EQ(StateVars.size(), 2u) << "nothing was dropped";
  EXPECT_EQ(GetStateVarInt("FIELDS_DROPPED"), 0);

  InitRuntimeState();
  const std::string more = pairs(kMaxRequestFields + 5) + "a&b=c&d";  // the last two pairs are "a&b" and "d"
  ReadRequestFrom({"POST", "q=1", std::to_string(more.size()), form}, FromString(more));
  ASSERT_EQ(RequestVars.size(), kMaxRequestFields);
  EXPECT_EQ(RequestVars[0], (TWebVariable{"q", "1"}));
  EXPECT_EQ(RequestVars[kMaxRequestFields - 1], (TWebVariable{"f9998", "v"}));
  EXPECT_EQ(GetStateVarInt("FIELDS_DROPPED"), 8);

  // Parts of a multipart body count too, files among them.
  InitRuntimeState();
  std::string multipart;
  for (size_t i = 0; i < kMaxRequestFields; ++i) {
    multipart += i % 2 ? "--B\r\nContent-Disposition: form-data; name=f\r\n\r\nv\r\n"
                       : "--B\r\nContent-Disposition: form-data; name=u; filename=x\r\n\r\nd\r\n";
  }
  multipart += "--B--\r\n";
  ReadRequestFrom({"POST", "q=1", std::to_string(multipart.size()), "multipart/form-data; boundary=B"},
                  FromString(multipart));
  EXPECT_EQ(RequestVars.size() + UploadedFiles.size(), kMaxRequestFields);
  EXPECT_EQ(GetStateVarInt("FIELDS_DROPPED"), 1);
}

TEST(IntakeRecordTest, TheIntakeFillsTheRecordItIsHandedAndNoGlobal) {
  FreeRuntimeState();
  const std::string multipart =
      "--B\r\nContent-Disposition: form-data; name=m\r\n\r\nv\r\n"
      "--B\r\nContent-Disposition: form-data; name=u; filename=f\r\n\r\nd\r\n--B--\r\n";
  TRequestRecord record;
  record.Vars.push_back({"before", "1"});
  IntakeRequest({"POST", "q=1", std::to_string(multipart.size()), "multipart/form-data; boundary=B"},
                UploadCapBytes(kDefaultUploadMaxSize), FromString(multipart), record);
  EXPECT_EQ(record.Vars, (TWebVariables{{"before", "1"}, {"q", "1"}, {"m", "v"}}));
  ASSERT_EQ(record.Files.size(), 1u);
  EXPECT_EQ(record.Files[0].Data, "d");
  EXPECT_EQ(record.DroppedFields, 0u);
  EXPECT_TRUE(RequestVars.empty());
  EXPECT_TRUE(UploadedFiles.empty());
  EXPECT_TRUE(StateVars.empty());
  EXPECT_TRUE(SettingVars.empty());

  // The cap counts what the record held before, and the record counts what it dropped.
  TRequestRecord nearly_full;
  for (size_t i = 0; i + 1 < kMaxRequestFields; ++i) nearly_full.Vars.push_back({"p", ""});
  IntakeRequest({"GET", "x=1&y=2&z=3", "", ""}, UploadCapBytes(kDefaultUploadMaxSize), FromString(""),
                nearly_full);
  EXPECT_EQ(nearly_full.Vars[kMaxRequestFields - 1], (TWebVariable{"x", "1"}));
  EXPECT_EQ(nearly_full.DroppedFields, 2u);
  EXPECT_TRUE(RequestVars.empty());
}

TEST(IntakeRecordTest, TheBodyCapIsTheOneHanded) {
  EXPECT_EQ(UploadCapBytes("20"), 20971520u);
  EXPECT_EQ(UploadCapBytes("x"), 0u);
  TRequestRecord record;
  IntakeRequest({"POST", "", "10", "application/x-www-form-urlencoded"}, 4, FromString("a=1&b=2345"), record);
  EXPECT_EQ(record.Vars, (TWebVariables{{"a", "1"}}));
}

TEST_F(RequestTest, QueryStringFromTheEnvironment) {
  setenv("QUERY_STRING", "q=%41&r", 1);
  ParseQueryString();
  // Unset before the check, as the environment is shared by the whole test process.
  unsetenv("QUERY_STRING");
  EXPECT_EQ(RequestVars, (TWebVariables{{"q", "A"}, {"r", ""}}));
}

}  // namespace
