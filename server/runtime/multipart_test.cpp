/*
 * Runs multipart bodies through the whole decoding and checks what reaches RequestVars and
 * UploadedFiles, then checks the boundary, header and line helpers on their own. The bodies are
 * put together from ready-made parts that share the boundary XyZ; kClosing has to come last,
 * because a body without it yields nothing.
 */
#include "server/runtime/multipart.h"

#include <gtest/gtest.h>

#include "server/runtime/runtime_globals.h"

namespace {

using namespace std::string_literals;

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

const std::string kFieldPart = "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nhello\r\n";
// The "s" suffix keeps the zero byte and what follows it, where a plain C string would end. The
// data also hold a CR LF, which must not be taken for the part's end.
const std::string kFilePart =
    "--XyZ\r\nContent-Disposition: form-data; name=up; filename=x.bin\r\n"
    "Content-Type: application/octet-stream\r\n\r\n\0\r\n\r\n"s;
const std::string kClosing = "--XyZ--\r\n";

// The two-argument ParseMultipart appends to global lists, and the tests count their entries from
// zero, so each test sets up and frees the runtime state.
class MultipartTest : public ::testing::Test {
 protected:
  void SetUp() override { InitRuntimeState(); }
  void TearDown() override { FreeRuntimeState(); }
};

TEST_F(MultipartTest, FieldAndBinaryFile) {
  ParseMultipart(kFieldPart + kFilePart + kClosing, kType);
  ASSERT_EQ(RequestVars.size(), 1u);
  EXPECT_EQ(RequestVars[0].name, "a");
  EXPECT_EQ(RequestVars[0].value, "hello");
  ASSERT_EQ(UploadedFiles.size(), 1u);
  const TWebUpFile& file = UploadedFiles[0];
  EXPECT_EQ(file.Name, "up");
  EXPECT_EQ(file.FileName, "x.bin");
  EXPECT_EQ(file.ContentType, "application/octet-stream");
  // Behind the blank line stand 00 CR LF CR LF; the last CR LF belongs to the delimiter, which
  // leaves three bytes.
  EXPECT_EQ(file.Size, 3);
  EXPECT_EQ(file.Data, "\0\r\n"s);
}

TEST_F(MultipartTest, QuotedBoundaryAndNamesKeepTheirInsides) {
  // The quoted texts hold ";", ":" and blanks, which would split fields or be dropped outside
  // quotes.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a; b c\"\r\n\r\nv\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"C:\\dir\\x y.bin\"\r\n"
      "Content-Type: text/plain\r\n\r\ndata\r\n" +
      kClosing;
  ParseMultipart(body, "multipart/form-data; boundary=\"XyZ\"");
  ASSERT_EQ(RequestVars.size(), 1u);
  EXPECT_EQ(RequestVars[0].name, "a; b c");
  ASSERT_EQ(UploadedFiles.size(), 1u);
  EXPECT_EQ(UploadedFiles[0].FileName, "C:\\dir\\x y.bin");
  EXPECT_EQ(UploadedFiles[0].Data, "data");
}

TEST_F(MultipartTest, BodiesThatYieldNothing) {
  // The empty form has nothing before its closing mark, and the other four bodies have no complete
  // mark. The 40 bytes of the third end inside its first header line.
  const std::string cases[] = {
      kClosing,                               // empty form
      kFieldPart,                             // no closing delimiter
      (kFieldPart + kClosing).substr(0, 40),  // cut by the cap
      kFieldPart + "--XyZ-",                  // closing mark incomplete
      "",
  };
  // The lists are not emptied between cases, so a field added by one body would fail the later
  // ones too.
  for (const std::string& body : cases) {
    ParseMultipart(body, kType);
    EXPECT_TRUE(RequestVars.empty()) << body;
    EXPECT_TRUE(UploadedFiles.empty()) << body;
  }
}

// "filename" is searched for in the whole first header line, so a plain field of that name is
// stored as a file. The line has only four fields, which leaves FileName empty.
TEST_F(MultipartTest, FieldNamedFilenameBecomesAFile) {
  ParseMultipart("--XyZ\r\nContent-Disposition: form-data; name=filename\r\n\r\nv\r\n" + kClosing, kType);
  EXPECT_TRUE(RequestVars.empty());
  ASSERT_EQ(UploadedFiles.size(), 1u);
  EXPECT_EQ(UploadedFiles[0].Name, "filename");
  EXPECT_EQ(UploadedFiles[0].FileName, "");
  EXPECT_EQ(UploadedFiles[0].ContentType, "");  // the second line is the blank line
}

TEST_F(MultipartTest, ReservedNamesAreDroppedAndValuesStayRaw) {
  // The second reserved name is in mixed case and must be dropped as well. The third value keeps
  // "%41" and "+", since multipart data are not url-decoded, and its inner CR LF, since only the
  // one before the delimiter is cut off.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=session_path\r\n\r\nx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=Output_Buffering\r\n\r\nx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=k\r\n\r\na%41+\r\nline 2\r\n" +
      kClosing;
  ParseMultipart(body, kType);
  ASSERT_EQ(RequestVars.size(), 1u);
  EXPECT_EQ(RequestVars[0].name, "k");
  EXPECT_EQ(RequestVars[0].value, "a%41+\r\nline 2");
}

TEST_F(MultipartTest, PartWithoutLineBreak) {
  // The first part is "name=zz" and a CR, with no blank line, so its data run from the fourth byte
  // up to that CR.
  ParseMultipart(
      "--XyZ\r\nname=zz\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n" + kClosing, kType);
  ASSERT_EQ(RequestVars.size(), 2u);
  EXPECT_EQ(RequestVars[0].name, "");       // field 4 of "name=zz" does not exist
  EXPECT_EQ(RequestVars[0].value, "e=zz");  // data start at the fourth byte
  EXPECT_EQ(RequestVars[1].name, "b");
  EXPECT_EQ(RequestVars[1].value, "2");
}

TEST(MultipartPiecesTest, BoundaryFromContentType) {
  EXPECT_EQ(GetBoundary("multipart/form-data; boundary=XyZ"), "XyZ");
  EXPECT_EQ(GetBoundary("multipart/form-data; boundary=\"XyZ\""), "XyZ");
  // Nothing ends the boundary: a parameter behind it becomes part of it.
  EXPECT_EQ(GetBoundary("multipart/form-data; boundary=XyZ; charset=x"), "XyZ; charset=x");
  EXPECT_EQ(GetBoundary("multipart/form-data"), "multipart/form-data");
  // Once the opening quote is removed nothing is left, and no last byte may be taken off.
  EXPECT_EQ(GetBoundary("a=\""), "");
}

TEST(MultipartPiecesTest, HeaderLineFields) {
  const TPartHeaderFields file =
      SplitHeaderLine("Content-Disposition: form-data; name=\"up\"; filename=\"x.bin\"");
  EXPECT_EQ(file, (TPartHeaderFields{"Content-Disposition", "form-data", "name", "up", "filename", "x.bin"}));
  const TPartHeaderFields type = SplitHeaderLine("Content-Type: text/plain");
  EXPECT_EQ(type, (TPartHeaderFields{"Content-Type", "text/plain", "", "", "", ""}));
  // The seventh and eighth fields, "g" and "h", have no place among the six and are dropped.
  const TPartHeaderFields many = SplitHeaderLine("a:b:c:d:e:f:g:h");
  EXPECT_EQ(many, (TPartHeaderFields{"a", "b", "c", "d", "e", "f"}));
}

TEST(MultipartPiecesTest, PartLines) {
  const std::string part = "one\r\ntwo\nthree";
  size_t position = 1;
  EXPECT_EQ(ReadPartLine(part, position), "one");
  // The CR is at index 3, and position counts from 1: 3 + 3 = 6 is the "t" of "two".
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(ReadPartLine(part, position), "two");
  EXPECT_EQ(position, 11u);  // a lone LF still passes over two bytes
  EXPECT_EQ(ReadPartLine(part, position), "hree");
  // Reading past the end gives an empty line, not an error.
  EXPECT_EQ(ReadPartLine(part, position), "");
}

}  // namespace
