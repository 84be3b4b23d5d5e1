#include "server/runtime/request_vars.h"

#include <gtest/gtest.h>

#include <string>

#include "server/runtime/runtime_globals.h"

namespace {

using namespace std::string_literals;

TEST(FilterValueTest, LevelTwoZeroesSpecials) {
  EXPECT_EQ(FilterValue("a/b--c-", TFilterLevel::Filtered), "a0b00c-");
  EXPECT_EQ(FilterValue("../x", TFilterLevel::Filtered), "..0x");
  EXPECT_EQ(FilterValue("---", TFilterLevel::Filtered), "00-");
  EXPECT_EQ(FilterValue("compile", TFilterLevel::Filtered), "compile");
  // The s suffix keeps the bytes from the zero onward; a plain literal would be cut there, leaving
  // only "/".
  EXPECT_EQ(FilterValue("/\0\\|?$<>#@!%^&*=~()[];`\"'"s, TFilterLevel::Filtered), std::string(25, '0'));
  EXPECT_EQ(FilterValue("aZ09 .,:_+{}\t\x80\xff-", TFilterLevel::Filtered), "aZ09 .,:_+{}\t\x80\xff-");
  EXPECT_EQ(FilterValue("a/b", TFilterLevel::AsStored), "a/b");
  EXPECT_EQ(FilterValue("a/b", static_cast<TFilterLevel>(1)), "a/b");
}

TEST(RequestVarsTest, AccessOperations) {
  InitRuntimeState();
  // With two entries of one name, lookups by name must stop at "a/", and only index 1 reaches "b".
  RequestVars = {{"cmd", "a/"}, {"cmd", "b"}};
  EXPECT_EQ(RequestVar("cmd"), "a0");
  EXPECT_EQ(RequestVarEx("cmd", TFilterLevel::AsStored), "a/");
  EXPECT_EQ(RequestVarEx("cmd", static_cast<TFilterLevel>(5)), "a/");
  EXPECT_EQ(RequestVarValue(1, TFilterLevel::AsStored), "b");
  EXPECT_EQ(RequestVarValue(0, TFilterLevel::Filtered), "a0");
  EXPECT_EQ(RequestVarValue(0, static_cast<TFilterLevel>(1)), "");
  EXPECT_EQ(FindRequestVar("CMD"), "");
  EXPECT_TRUE(RequestVarExists("cmd"));
  EXPECT_FALSE(RequestVarExists("CMD"));
  EXPECT_EQ(RequestVarCount(), 2u);
  EXPECT_EQ(RequestVarName(2, TFilterLevel::AsStored), "");
  EXPECT_EQ(RequestVarName(-1, TFilterLevel::AsStored), "");
  EXPECT_EQ(RequestVarName(1, TFilterLevel::AsStored), "cmd");
  FreeRuntimeState();
}

}  // namespace
