/*
 * Builds the page text that tests expect and runs the program at KILNSERV_PATH in a fresh folder
 * tree. SetUp makes the tree, Request turns a form body into a process plan within it, and Serve
 * runs that plan. TearDown removes the whole tree, with the scripts and sources that the test
 * wrote there.
 */
#include "tests/support/kilnserv_fixture.h"

#include <sys/stat.h>

#include <algorithm>

// Prints "$0" first, so the first line is the path the script was started by. The brackets keep
// empty arguments and spaces visible: the argument "a b" gives the one line "[a b]".
const std::string kArgvPrinter = "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

// Ends with the blank line that closes the header, so a test can append the expected page body
// directly.
std::string Block(const std::string& status) {
  return "X-Powered-By: Quillet/1.6.1.1\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
         "Content-Security-Policy: default-src 'none'; sandbox\r\nX-Content-Type-Options: nosniff\r\n"
         "X-Compile-Status: " +
         status + "\r\n\r\n";
}

std::string NotFound(const std::string& path) {
  return "\r\nError: Compiler path not found or cannot access: \r\n  " + path + "\r\n\r\n";
}

std::string NotAllowed(const std::string& path) {
  return "\r\nError: Compiler not allowed: \r\n  " + path + "\r\n\r\n";
}

std::string SourceRefused(const std::string& path) {
  return RefusedPath("Source not in an allowed folder: ", path);
}

std::string RefusedPath(const std::string& reason, const std::string& path) {
  return "\r\nError: " + reason + "\r\n  " + path + "\r\n\r\n";
}

void TKilnservFixture::SetUp() {
  root_ = MakeTempDir();
  dir_ = root_ + "/work";
  mkdir(dir_.c_str(), 0755);
  Source("x");
}

void TKilnservFixture::Source(const std::string& name) const { WriteFile(dir_ + "/" + name, ""); }

// dir_ lies inside root_, so one removal takes both.
void TKilnservFixture::TearDown() { RemoveTree(root_); }

std::string TKilnservFixture::Compiler(const std::string& name, const std::string& script, int mode) {
  const std::string path = dir_ + "/" + name;
  WriteFile(path, script, mode);
  return path;
}

TProcessPlan TKilnservFixture::Request(const std::string& body, const std::vector<std::string>& env,
                                       const std::string& query) const {
  TProcessPlan plan;
  plan.Argv = {KILNSERV_PATH};
  plan.Cwd = dir_;
  plan.Input = body;
  plan.Env = {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
              "CONTENT_LENGTH=" + std::to_string(body.size()), "QUERY_STRING=" + query, "PATH=/usr/bin:/bin"};
  // The fixed entries above stay in the list even when `env` repeats their names; only the
  // settings below give way to the test's own.
  plan.Env.insert(plan.Env.end(), env.begin(), env.end());
  // The test's own source folder and compile slots, unless it names its own.
  const auto names = [&env](const std::string& prefix) {
    // The prefixes end in "=", so a longer variable name that merely begins the same does not
    // count as the setting.
    return std::any_of(env.begin(), env.end(),
                       [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
  };
  if (!names("KILNSERV_SOURCES=")) plan.Env.push_back("KILNSERV_SOURCES=" + root_);
  if (!names("KILNSERV_RUNTIME_DIR=")) plan.Env.push_back("KILNSERV_RUNTIME_DIR=" + root_ + "/run");
  // The machine's own settings file (an installed package's) is no part of a test.
  if (!names("KILNSERV_CONFIG=")) plan.Env.push_back("KILNSERV_CONFIG=" + dir_ + "/no-settings-file");
  return plan;
}

TProcessResult TKilnservFixture::Serve(const std::string& body, const std::vector<std::string>& env,
                                       const std::string& query) const {
  return RunProcess(Request(body, env, query));
}
