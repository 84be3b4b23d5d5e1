#include "tests/support/clients.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

std::string ClientName(TClientKind kind) { return kind == TClientKind::Linux ? "linux" : "windows"; }

void PrintTo(TClientKind kind, std::ostream* out) { *out << ClientName(kind); }

std::string NamePart(std::string name) {
  // GoogleTest accepts only letters, digits and underscores in the names of parameterized tests,
  // so "apache-event" has to become "apache_event".
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string NamePart(TClientKind kind) { return ClientName(kind); }

std::string ClientBinary(TClientKind kind) {
  if (kind == TClientKind::Linux) return KILN_CLIENT_PATH;
  const char* exe = std::getenv("KILN_EXE");
  // A std::string can't be built from a null pointer, so an unset variable becomes "", the value
  // on which TClientTest::SetUp skips.
  return exe != nullptr ? exe : "";
}

TProcessPlan ClientPlan(TClientKind kind, const std::string& binary, const std::vector<std::string>& args,
                        int timeout_seconds) {
  TProcessPlan plan;
  plan.TimeoutSeconds = timeout_seconds;
  if (kind == TClientKind::Windows) {
    plan.Argv = {"/usr/bin/wine", binary};
    plan.WritesFirst = true;
    plan.Env =
        InheritEnv({"WINEPREFIX", "WINEDEBUG", "WINESERVER", "HOME", "PATH", "USER", "LANG", "LC_ALL"});
  } else {
    plan.Argv = {binary};
    plan.Env = {"LANG=C"};
  }
  plan.Argv.insert(plan.Argv.end(), args.begin(), args.end());
  return plan;
}

TProcessResult RunClient(TClientKind kind, const std::string& binary, const std::vector<std::string>& args,
                         int timeout_seconds, const std::vector<std::string>& env) {
  TProcessPlan plan = ClientPlan(kind, binary, args, timeout_seconds);
  plan.Env.insert(plan.Env.end(), env.begin(), env.end());
  return RunProcess(plan);
}

std::string ClientFileName(TClientKind kind, const std::string& path) {
  return kind == TClientKind::Linux ? path : "Z:" + path;  // wine's drive Z: is the root folder
}

std::string UserFileName(TClientKind kind, const std::string& path) {
  if (kind == TClientKind::Linux) return path;
  std::string name = "z:" + path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string WithLineEnds(TClientKind kind, const std::string& text) {
  if (kind == TClientKind::Linux) return text;
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects bare "\n" line ends; text that already has "\r\n" would come out as "\r\r\n".
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::string CopyClientTo(TClientKind kind, const std::string& dir) {
  const std::string copy = dir + (kind == TClientKind::Linux ? "/kiln" : "/kiln.exe");
  std::filesystem::copy_file(ClientBinary(kind), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

// Content-Length counts the body alone, not the "\r\n" sent after it: for "a=1" it is 3, though 5
// bytes follow the empty line. Each line in `extra` must bring its own "\r\n", because the empty
// line comes straight after it.
std::string KilnRequestBytes(const std::string& path, const std::string& host, const std::string& body,
                             const std::string& extra) {
  return "POST " + path +
         " HTTP/1.0\r\n"
         "Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
         "image/png,*/*;q=0.5\r\n"
         "Accept-Charset: windows-1252, iso-8859-1;q=0.6, *;q=0.1\r\n"
         "Host: " +
         host +
         "\r\n"
         "User-Agent: Brindle HTTP Module\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
         extra + "\r\n" + body + "\r\n";
}

std::string LinuxLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a "\r" only directly before "\n", so a lone one, or one at the very end, is kept:
    // "a\r\r\nb" becomes "a\r\nb".
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  }
  return lines;
}

std::string SettingsEcho(const std::string& domain, const std::string& path, bool from_config,
                         const std::string& compiler) {
  return kBanner + (from_config ? "Using config file kiln.cfg\n" : "") + "Domain: " + domain +
         "\nCGI kilnserv path: " + path + "\nCompiler program: " + compiler + "\n";
}

void TClientTest::SetUp() {
  binary_ = ClientBinary(client());
  if (binary_.empty()) GTEST_SKIP() << "KILN_EXE is not set";
}

TProcessPlan TClientTest::KilnPlan(const std::vector<std::string>& args, int timeout_seconds) const {
  return ClientPlan(client(), binary_, args, timeout_seconds);
}

TProcessResult TClientTest::RunKiln(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    int timeout_seconds) const {
  return RunClient(client(), binary_, args, timeout_seconds, env);
}

void TCopiedClientTest::SetUp() {
  TClientTest::SetUp();
  if (IsSkipped()) return;
  dir_ = MakeTempDir();
  binary_ = CopyClientTo(client(), dir_);
}

void TCopiedClientTest::TearDown() {
  if (!dir_.empty()) RemoveTree(dir_);
}
