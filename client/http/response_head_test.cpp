/*
 * Runs ReadResponseHead over text in memory, with no socket, and checks how it splits headers,
 * strips the version from the status line and refuses a head past its limits.
 */
#include "client/http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct THeadRead {
  bool Read = false;
  std::string StatusText;
  THTTPHeaders Headers;
  std::string Rest;  // the first line after the head
};

THeadRead ReadHeadOf(const std::string& response) {
  TLineReader lines = LinesOfText(response, 256);
  THeadRead result;
  result.Read = ReadResponseHead(lines, result.StatusText, result.Headers);
  // Comes from the same reader after the head, so it shows that the empty line was consumed and
  // the body left alone.
  result.Rest = lines.ReadLine();
  return result;
}

TEST(ResponseHeadTest, StatusLineAndHeaders) {
  const THeadRead head =
      ReadHeadOf("HTTP/1.1 302 Found\r\nLocation :  /elsewhere \r\nNoColon\nX-A:b:c\r\n\r\nbody\r\n");
  ASSERT_TRUE(head.Read);
  EXPECT_EQ(head.StatusText, "302 Found");
  ASSERT_EQ(head.Headers.size(), 3u);
  EXPECT_EQ(head.Headers[0].name, "Location");
  EXPECT_EQ(head.Headers[0].value, "/elsewhere");
  EXPECT_EQ(head.Headers[1].name, "NoColon");
  EXPECT_EQ(head.Headers[1].value, "");
  EXPECT_EQ(head.Headers[2].name, "X-A");
  EXPECT_EQ(head.Headers[2].value, "b:c");
  EXPECT_EQ(head.Rest, "body");
}

TEST(ResponseHeadTest, StatusTextKeepsWhatIsNotAVersionPrefix) {
  // "HTTP/1.0 " is stripped before "HTTP/1.1 ", so a line carrying both in that order loses both;
  // the match is case-sensitive.
  const struct {
    const char* Response;
    const char* StatusText;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", "200 OK"},
      {"HTTP/1.0 HTTP/1.1 200 OK\r\n\r\n", "200 OK"},
      {"HTTP/2 200 OK\r\n\r\n", "HTTP/2 200 OK"},
      {"http/1.0 200 OK\r\n\r\n", "http/1.0 200 OK"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadHeadOf(c.Response).StatusText, c.StatusText) << c.Response;
}

TEST(ResponseHeadTest, HeadPastItsLimitsIsNotRead) {
  const std::string long_line(kHeadLineLimit + 1, 'x');
  // Exactly kHeadLineLimit bytes before the line end, the longest line allowed. Each costs 102402
  // of the 307200 byte budget: after the status line (17) and two of these 102379 remain, too few
  // for a third.
  const std::string header_line = "X: " + std::string(kHeadLineLimit - 3, 'y') + "\r\n";
  const struct {
    std::string Response;
    bool Read;
  } cases[] = {
      {long_line + "\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nX: " + long_line + "\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\n" + header_line + header_line + "\r\n", true},
      {"HTTP/1.0 200 OK\r\n" + header_line + header_line + header_line + "\r\n", false},
  };
  // Shows the size on failure, as the text itself can exceed 300 KB.
  for (const auto& c : cases) EXPECT_EQ(ReadHeadOf(c.Response).Read, c.Read) << c.Response.size();
}

}  // namespace
