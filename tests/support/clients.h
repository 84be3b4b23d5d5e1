// The two builds of kiln that the tests drive: the Linux program and
// kiln.exe under wine. Tests are written once and run against both.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/process.h"

enum class TClientKind { Linux, Windows };

/// "linux" or "windows", for test names.
std::string ClientName(TClientKind kind);
/// Shows the kind by name in test output.
void PrintTo(TClientKind kind, std::ostream* out);

/// Both kinds, for the parameters of a test of both builds.
inline const auto kBothClients = ::testing::Values(TClientKind::Linux, TClientKind::Windows);

/// A site's or server's name as a part of a test's name: "-" becomes "_".
std::string NamePart(std::string name);
/// A client kind as a part of a test's name: ClientName.
std::string NamePart(TClientKind kind);

/// Names the test of each parameter: a site's or server's name, a client kind, or a tuple of
/// them, its parts joined by "_" ("apache_event_linux").
struct TParamName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& test) const {
    return NamePart(test.param);
  }
  template <class... Parts>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Parts...>>& test) const {
    return std::apply([](const auto& first,
                         const auto&... rest) { return (NamePart(first) + ... + ("_" + NamePart(rest))); },
                      test.param);
  }
};

/// The client program, or "" when this kind is not available (kiln.exe is
/// found through KILN_EXE, which `make test` always sets).
std::string ClientBinary(TClientKind kind);

/// The plan that runs the client binary at `binary` (of the given kind) with `args`.
TProcessPlan ClientPlan(TClientKind kind, const std::string& binary, const std::vector<std::string>& args,
                        int timeout_seconds = 60);
/// Runs the client binary at `binary` (of the given kind) with `args` and
/// the "NAME=value" entries of `env` added to its environment.
TProcessResult RunClient(TClientKind kind, const std::string& binary, const std::vector<std::string>& args,
                         int timeout_seconds = 60, const std::vector<std::string>& env = {});

/// The name under which the client of that kind opens the local file `path`.
std::string ClientFileName(TClientKind kind, const std::string& path);

/// The name that a user of that kind writes for the local file `path`: on Windows on drive z:
/// (wine's root folder), with "\" and in the case an editor may choose.
std::string UserFileName(TClientKind kind, const std::string& path);

/// `text` with each "\n" turned into the line end the kind writes.
std::string WithLineEnds(TClientKind kind, const std::string& text);
/// `text` with each "\r\n" turned into "\n": either kind's output as the Linux client writes it.
std::string LinuxLines(const std::string& text);

/// The line with which kiln begins its output.
inline const std::string kBanner = "kiln 1.0.0 - compile on a remote web server\n";
/// kiln's first lines ("\n" ends them): the banner, the config file when one was read, and the
/// settings it will post with, `compiler` the compiler program it names.
std::string SettingsEcho(const std::string& domain, const std::string& path, bool from_config = false,
                         const std::string& compiler = "fpc");

/// The environment entry with which kiln sends a classic request, as it
/// did before it asked for streamed answers.
inline const std::string kClassicRequest = "KILN_STREAM=off";

/// The bytes kiln sends to post the form `body` to `path` on `host`: the
/// request line, its seven headers, `extra` header lines, an empty line, the body.
std::string KilnRequestBytes(const std::string& path, const std::string& host, const std::string& body,
                             const std::string& extra = "");

/// A copy of the client in a new directory `dir` (for a kiln.cfg beside
/// it); returns the copy's path.
std::string CopyClientTo(TClientKind kind, const std::string& dir);

/// A test of both builds: each test runs for `client()`, the build at `binary_`, and is skipped
/// when that kind is not available. A fixture that sets up more calls SetUp first and returns
/// when IsSkipped().
class TClientTest : public ::testing::TestWithParam<TClientKind> {
 protected:
  void SetUp() override;

  TClientKind client() const { return GetParam(); }
  bool Windows() const { return client() == TClientKind::Windows; }
  /// The plan that runs the client with `args`.
  TProcessPlan KilnPlan(const std::vector<std::string>& args, int timeout_seconds = 60) const;
  /// Runs the client with `args` and the "NAME=value" entries of `env` added to its environment.
  TProcessResult RunKiln(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         int timeout_seconds = 60) const;
  /// `text` with each "\n" turned into the line end this kind writes.
  std::string Lines(const std::string& text) const { return WithLineEnds(client(), text); }
  /// The name under which this kind opens the local file `path`.
  std::string FileName(const std::string& path) const { return ClientFileName(client(), path); }

  std::string binary_;
};

/// A test of both builds in which each test has its own copy of the client in a new folder
/// `dir_` (for a kiln.cfg beside it), at `binary_`.
class TCopiedClientTest : public TClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string dir_;
};
