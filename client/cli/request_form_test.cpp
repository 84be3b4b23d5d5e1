/*
 * Pins the exact bytes of the encoding and of the numbered argument fields, without any network or
 * random source.
 */
#include "client/cli/request_form.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEncodeTest, KeepsOnlyAlphanumericsAndUnderscore) {
  struct TCase {
    std::string Text, Encoded;
  };
  // The table includes bytes above 0x7F and a NUL, which needs the explicit length 1 because a
  // plain literal would end before it.
  const TCase cases[] = {
      {"prog.pas", "prog%2Epas"},
      {"-CX", "%2DCX"},
      {"{{DOCROOT}}/prog.pas", "%7B%7BDOCROOT%7D%7D%2Fprog%2Epas"},
      {"my file.pas", "my+file%2Epas"},
      {"a_Z9~*+", "a_Z9%7E%2A%2B"},
      {"\xe4\xff", "%E4%FF"},
      {std::string("\0", 1), "%00"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(UrlEncode(c.Text), c.Encoded);
}

TEST(BuildParamFieldsTest, OneFieldPerArgumentInOrder) {
  const std::string body =
      BuildParamFields({"prog.pas", "-CX", "-XX", "-Xs"}) + "compilepath=fpc&cmd=compile";
  EXPECT_EQ(body, "param0=prog%2Epas&param1=%2DCX&param2=%2DXX&param3=%2DXs&compilepath=fpc&cmd=compile");
  // An empty argument keeps its field, so later numbers do not shift.
  EXPECT_EQ(BuildParamFields({"a", "", "b"}), "param0=a&param1=&param2=b&");
  EXPECT_EQ(BuildParamFields({}), "");
}

}  // namespace
