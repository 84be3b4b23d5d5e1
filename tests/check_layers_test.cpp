// scripts/check-layers.sh on trees of one file: an include of a layer above, of the other
// program, of the tests from product code, of a product internal from the tests, or one that
// climbs out of its folder fails and is named; every include downwards passes. A page write in
// the compile layer outside the request's top fails likewise.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace {

// Writes a one-file source tree for each table row, runs the layer script on it and compares exit
// status and output with what the row expects. Both tests go the same way: make a folder, write
// the file, call CheckLayers, remove the tree, then check. The line under test is the third of its
// file, so an expected report opens with the file's path and ":3:". Each row has a tree of its
// own, so a report can only come from that row's file.
const std::string kScript = std::string(KILN_SOURCE_DIR) + "/scripts/check-layers.sh";

TProcessResult CheckLayers(const std::string& root) {
  TProcessPlan plan;
  plan.Argv = {kScript, root};
  plan.Env = InheritEnv({"PATH"});
  return RunProcess(plan);
}

TEST(CheckLayersTest, AnIncludeFailsOnlyWhereItRunsUpOrAcross) {
  struct TRow {
    std::string File;
    std::string Include;
    // Sets both expectations of the row: exit status 1 with the report at the very start of the
    // output, or 0 without it.
    bool Fails;
  };
  // Several rows differ only in the including file: tests/support/process.h fails from
  // server/compile/a.cpp but passes from a_test.cpp in the same folder. The row with angle
  // brackets shows that they are no way round the rule.
  const TRow rows[] = {
      {"common/text/a.cpp", "\"common/text/text.h\"", false},
      {"common/wire/a.h", "\"common/text/text.h\"", false},
      {"common/text/a.cpp", "\"common/wire/compile_form.h\"", true},
      {"client/http/a.cpp", "\"common/wire/compile_form.h\"", false},
      {"client/cli/a.cpp", "\"client/http/http.h\"", false},
      {"client/http/a.cpp", "\"client/cli/args.h\"", true},
      {"client/http/posix/a.h", "\"client/cli/args.h\"", true},
      {"common/text/a.cpp", "\"client/http/http.h\"", true},
      {"client/cli/a.cpp", "\"server/runtime/runtime.h\"", true},
      {"client/http/a.cpp", "<server/runtime/runtime.h>", true},
      {"server/compile/a.cpp", "\"server/runtime/runtime.h\"", false},
      {"server/compile/a.cpp", "\"common/wire/compile_form.h\"", false},
      {"server/runtime/a.cpp", "\"server/compile/process.h\"", true},
      {"server/runtime/a.cpp", "\"client/http/http.h\"", true},
      {"common/wire/a.h", "\"server/runtime/runtime.h\"", true},
      {"server/compile/a.cpp", "\"tests/support/process.h\"", true},
      {"server/compile/a_test.cpp", "\"tests/support/process.h\"", false},
      {"server/compile/a_test.cpp", "\"client/cli/args.h\"", true},
      {"tests/a_test.cpp", "\"server/runtime/runtime.h\"", false},
      {"tests/a_test.cpp", "\"tests/support/process.h\"", false},
      {"tests/a_test.cpp", "\"server/compile/unique_fd.h\"", true},
      {"tests/support/a.cpp", "\"client/http/http.h\"", true},
      {"fuzz/a.cpp", "\"server/compile/settings.h\"", false},
      {"client/http/a.cpp", "\"../cli/args.h\"", true},
      {"client/http/a.cpp", "\"socket_system.h\"", false},
  };
  for (const TRow& row : rows) {
    const std::string root = MakeTempDir();
    const std::filesystem::path file = root + "/" + row.File;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), "// one include\n#include <string>\n#include " + row.Include + "\n");
    const TProcessResult result = CheckLayers(root);
    RemoveTree(root);
    EXPECT_EQ(result.ExitStatus, row.Fails ? 1 : 0) << row.File << " " << row.Include << "\n" << result.Out;
    // Cuts the quotes or angle brackets off: "../cli/args.h" has 15 characters with its quotes,
    // and substr(1, 13) leaves ../cli/args.h. The report names the path as the source wrote it,
    // not resolved.
    const std::string named = row.File + ":3: includes " + row.Include.substr(1, row.Include.size() - 2);
    // find gives 0 only when the report opens the output; npos is not 0, so a passing row compares
    // false with false.
    EXPECT_EQ(result.Out.find(named) == 0, row.Fails) << row.File << " " << row.Include << "\n" << result.Out;
  }
}

TEST(CheckLayersTest, OnlyTheRequestsTopWritesThePage) {
  struct TRow {
    std::string File;
    std::string Call;
    bool Fails;
  };
  // StreamPageWrite and AnswerPageLine must pass although their names resemble the forbidden
  // calls, and so must a call that stands in a comment.
  const TRow rows[] = {
      {"server/compile/a.cpp", "  PageWriteLine(\"Error\");", true},
      {"server/compile/a.cpp", "  if (done) PageWrite(piece);", true},
      {"server/compile/a.h", "inline void F() { RawWrite(\"x\"); }", true},
      {"server/compile/a.cpp", "  SendHeaders();", true},
      {"server/compile/a.cpp", "  StreamPageWrite(piece, true);", false},
      {"server/compile/a.cpp", "  AnswerPageLine(line);", false},
      {"server/compile/a.cpp", "  // PageWriteLine(line) is the top's", false},
      {"server/compile/compile_request.cpp", "  PageWriteLine(\"Error\");", false},
      {"server/compile/answer_kind.cpp", "  PageWrite(piece);", false},
      {"server/compile/streamed_answer.cpp", "  PageWriteLine(line);", false},
      {"server/runtime/a.cpp", "  PageWriteLine(text);", false},
      {"client/cli/a.cpp", "  PageWriteLine(text);", false},
  };
  for (const TRow& row : rows) {
    const std::string root = MakeTempDir();
    const std::filesystem::path file = root + "/" + row.File;
    std::filesystem::create_directories(file.parent_path());
    // A bare statement at file scope is not valid C++, so the script has to judge the text alone.
    WriteFile(file.string(), "// one call\n#include <string>\n" + row.Call + "\n");
    const TProcessResult result = CheckLayers(root);
    RemoveTree(root);
    EXPECT_EQ(result.ExitStatus, row.Fails ? 1 : 0) << row.File << " " << row.Call << "\n" << result.Out;
    EXPECT_EQ(result.Out.find(row.File + ":3: writes the page") == 0, row.Fails)
        << row.File << " " << row.Call << "\n"
        << result.Out;
  }
}

}  // namespace
