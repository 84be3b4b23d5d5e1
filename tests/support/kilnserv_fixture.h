// Runs kilnserv as a web server runs it: a POST of a url-encoded form with
// the CGI environment, in a working directory of the test's own that holds
// fake compilers and an empty file "x" to compile. The working directory is
// a project of the one source folder, the test's own folder that holds it
// (unless the test names its own KILNSERV_SOURCES); the compile slots are
// the test's own too (unless it names its own KILNSERV_RUNTIME_DIR). There
// is no settings file (unless the test names its own KILNSERV_CONFIG).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

/// A fake compiler that prints its argument vector, one "[arg]" line each.
extern const std::string kArgvPrinter;

/// The header block of a page whose compile status is `status`.
std::string Block(const std::string& status);
/// The page lines for a compiler path that cannot be opened.
std::string NotFound(const std::string& path);
/// The page lines for a compiler path that the allow-list refuses.
std::string NotAllowed(const std::string& path);
/// The page lines for a file to compile outside the source folders.
std::string SourceRefused(const std::string& path);
/// The page lines of a refusal that names `path` for `reason` (": " ends it).
std::string RefusedPath(const std::string& reason, const std::string& path);

class TKilnservFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Writes an empty file to compile at `name` in the working directory.
  void Source(const std::string& name) const;
  /// Writes a fake compiler script at `name` in the working directory.
  std::string Compiler(const std::string& name, const std::string& script, int mode = 0755);
  /// The process plan for posting `body` (with `env` added) to kilnserv.
  TProcessPlan Request(const std::string& body, const std::vector<std::string>& env = {},
                       const std::string& query = "") const;
  /// Posts `body` and waits for the page.
  TProcessResult Serve(const std::string& body, const std::vector<std::string>& env = {},
                       const std::string& query = "") const;

  std::string root_;  // the default source folder
  std::string dir_;   // the working directory, a project of root_
};
