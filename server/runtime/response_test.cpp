/*
 * Checks the response operations by the exact sequence of writes they make on descriptor 1, not
 * just by the joined text. The fixture swaps that descriptor for one end of a socket pair and
 * resets the runtime's globals, so each test starts with an unsent header block and the two
 * default headers. Writes empties the other end, so an expectation covers what was written since
 * the previous call.
 */
#include "server/runtime/response.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"

namespace {

constexpr const char* kDefaultBlock[] = {"X-Powered-By: Quillet/1.6.1.1\r\n",
                                         "Content-Type: text/html; charset=iso-8859-1\r\n", "\r\n"};

// Puts descriptor 1 on a packet socket for the test, so that every write
// arrives as one packet and the writes themselves can be counted.
class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets_), 0);
    // Keeps the real standard output open under another number: the dup2 below replaces descriptor
    // 1, and TearDown has to put it back.
    saved_stdout_ = dup(STDOUT_FILENO);
    dup2(sockets_[0], STDOUT_FILENO);
    InitRuntimeState();
    // InitRuntimeState leaves this flag alone, so it is reset separately.
    HeadersSent = false;
    // Filled after InitRuntimeState, which empties HeaderVars and sets the header_charset that is
    // read here.
    HeaderVars = {{"X-Powered-By", "Quillet/1.6.1.1"},
                  {"Content-Type", "text/html; charset=" + GetSetting("header_charset")}};
  }
  void TearDown() override {
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    close(sockets_[0]);
    close(sockets_[1]);
    FreeRuntimeState();
    HeadersSent = false;
  }
  // Every write made so far, one string each.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = recv(sockets_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      // With MSG_DONTWAIT an empty queue fails at once instead of blocking, which ends the loop.
      if (got < 0) break;
      writes.emplace_back(buffer, static_cast<size_t>(got));
    }
    return writes;
  }
  static std::vector<std::string> Block(std::vector<std::string> after) {
    std::vector<std::string> all(std::begin(kDefaultBlock), std::end(kDefaultBlock));
    all.insert(all.end(), after.begin(), after.end());
    return all;
  }
  int sockets_[2];
  int saved_stdout_;
};

TEST_F(ResponseTest, HeaderBlockOnceBeforeTheFirstLine) {
  PageWriteLine("a");
  PageWriteLine("");
  EXPECT_EQ(Writes(), Block({"a\r\n", "\r\n"}));
  EXPECT_FALSE(SendHeaders());
  EXPECT_EQ(GetStateVarInt("ERRORS"), 0);
  EXPECT_EQ(StateVars[0].value, "TRUE");
}

TEST_F(ResponseTest, UnsetHeaderBeforeAndAfterOutput) {
  EXPECT_TRUE(UnsetHeader("content-type"));
  EXPECT_TRUE(UnsetHeader("missing"));
  EXPECT_FALSE(HeaderExists("Content-Type"));
  EXPECT_TRUE(HeaderExists("x-powered-by"));
  PageWrite("x");
  // The refusal itself reports an error, which adds three page writes after the "x" and raises
  // ERRORS to 1.
  EXPECT_FALSE(UnsetHeader("X-Powered-By"));
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{"X-Powered-By: Quillet/1.6.1.1\r\n", "\r\n", "x", "<br>\r\n",
                                      "ERR: UnsetHeader: no effect, header already sent\r\n", "<br>\r\n"}));
  EXPECT_EQ(GetStateVarInt("ERRORS"), 1);
}

TEST_F(ResponseTest, AllHeadersRemovedLeavesTheEmptyLine) {
  UnsetHeader("X-Powered-By");
  UnsetHeader("Content-Type");
  EXPECT_TRUE(SendHeaders());
  EXPECT_EQ(Writes(), (std::vector<std::string>{"\r\n"}));
}

TEST_F(ResponseTest, SetHeaderReplacesOrAppends) {
  EXPECT_TRUE(SetHeader("X-Compile-Status", "255"));
  // The name matches in another case: the value goes from 255 to 0, while the entry keeps its
  // place and first spelling.
  EXPECT_TRUE(SetHeader("x-compile-status", "0"));
  EXPECT_TRUE(SetHeader("content-type", "text/plain"));
  SendHeaders();
  EXPECT_FALSE(SetHeader("X-Compile-Status", "1"));
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{"X-Powered-By: Quillet/1.6.1.1\r\n", "Content-Type: text/plain\r\n",
                                      "X-Compile-Status: 0\r\n", "\r\n", "<br>\r\n",
                                      "ERR: SetHeader: no effect, header already sent\r\n", "<br>\r\n"}));
}

TEST_F(ResponseTest, ProblemsAreCountedAndShown) {
  ReportRuntimeError("first");
  ReportProblem("second", TProblemKind::Warning);
  EXPECT_EQ(Writes(),
            Block({"<br>\r\n", "ERR: first\r\n", "<br>\r\n", "<br>\r\n", "WARNING: second\r\n", "<br>\r\n"}));
  EXPECT_EQ(GetStateVarInt("ERRORS"), 2);
  EXPECT_EQ(StateVars[0].value, "TRUE");
}

TEST_F(ResponseTest, HiddenProblemsAreOnlyCounted) {
  ShowErrors = false;
  EXPECT_TRUE(ReportRuntimeError("quiet"));
  // A hidden problem writes nothing, so it does not force the header block out either.
  EXPECT_TRUE(Writes().empty());
  EXPECT_FALSE(HeadersSent);
  EXPECT_EQ(GetStateVarInt("ERRORS"), 1);
}

TEST_F(ResponseTest, ContentEncodingIsDroppedBeforeAProblemIsShown) {
  SetHeader("Content-Encoding", "gzip");
  ReportRuntimeError("e");
  // The block is expected without the gzip header: the message goes out as plain text, which a
  // client told to unpack gzip could not read.
  EXPECT_EQ(Writes(), Block({"<br>\r\n", "ERR: e\r\n", "<br>\r\n"}));
}

TEST_F(ResponseTest, LargeLineIsOneWrite) {
  const std::string line(60000, 'x');
  SendHeaders();
  // Takes the header packets off the socket, so that the comparison below sees the long line
  // alone; its 60002 bytes fit the receive buffer of 65536.
  Writes();
  PageWriteLine(line);
  EXPECT_EQ(Writes(), (std::vector<std::string>{line + "\r\n"}));
}

}  // namespace
