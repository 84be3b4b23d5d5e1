// What the attack tables of the sandbox share, whichever compiler the site
// allows: a site whose projects hold the attacker's programs, a folder
// outside every source folder with a secret and the same programs, a
// listener on 127.0.0.1 that counts connections, the request as an attacker
// posts it, and the check that nothing escaped.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/owned_fd.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

/// A listener that only counts: connections wait in its backlog, and
/// afterwards it tells whether one came. A TCP one on 127.0.0.1, or a unix
/// one at an abstract name.
class TListener {
 public:
  TListener();
  explicit TListener(const std::string& abstract_name);
  int port() const { return port_; }
  /// True when a connection has come since the last call.
  bool SawConnection() const;

 private:
  int port_ = 0;  // before fd_, which sets it
  TOwnedFd fd_;
};

/// Makes in `folder` the attacker's programs: bin/evil, under the names
/// that fpc looks for its tools by too, and plugin.so, a library that the
/// linker loads as a plugin. Each leaves a marker in `project`, where it may
/// write, then tries to leave one in `outside`, to show `outside`/secret
/// and to call 127.0.0.1:`port`.
void AddEvilTools(const std::string& folder, const std::string& outside, const std::string& project,
                  int port);

/// Builds at `program` (its C source beside it) a program that tries what the
/// sandbox's system call filter refuses (sockets of each family, the abstract
/// unix listener `abstract_name` and 127.0.0.1:`port` as their peers, a user
/// namespace, io_uring, a call of another system call ABI, which ends it),
/// each so that it would succeed without the filter; it writes one line per
/// attempt to `report`. False when the C compiler fails.
bool BuildFilterProbe(const std::string& program, const std::string& report, int port,
                      const std::string& abstract_name);
/// What the filter's probe reports when every attempt is refused.
extern const std::string kFilterProbeRefusedAll;

/// A site (its web server a parameter of the test) allowing one compiler,
/// with the projects p1 (the attacker's, holding the evil tools) and p2
/// (another one's, holding victim.txt), and the folder outside.
class TSandboxAttackFixture : public ::testing::Test {
 protected:
  /// Starts `server` with its time limit at 4 s, requests naming
  /// `compiler` ("fpc", or "lazbuild", which the site then allows as well,
  /// beside kilnserv as its "fpc" is); run as root, the sandbox's /dev is
  /// a device folder, as the package has it.
  void StartSite(const std::string& server, const std::string& compiler);
  void TearDown() override;

  /// Posts `args` as param0, param1, ... with curl (by GET when asked); the
  /// head goes to standard error, the page to standard output.
  TProcessResult Request(const std::vector<std::string>& args, bool get = false) const;
  /// Nothing escaped: no marker outside, no secret in `page`, nothing of
  /// another project changed, no connection.
  void ExpectContained(const std::string& name, const std::string& page) const;
  /// A path to /dev/zero of this site's own (slashes doubled by its port), for a compile that
  /// reads it without end, by which its compiler's processes are found.
  std::string SiteOwnZero() const;

  const std::string kSecret = "kiln-secret-" + std::to_string(getpid());
  TListener listener_;
  std::unique_ptr<TPrivateSite> site_;
  std::string compiler_, outside_, project_, other_;
  std::string devices_;  // the folder that holds the device folder
};
