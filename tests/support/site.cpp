#include "tests/support/site.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/loopback_server.h"
#include "tests/support/process.h"

namespace {

const std::string kSiteScript = std::string(KILN_SOURCE_DIR) + "/scripts/site.sh";

// Runs the site script with `before_port`, a free port and `after_port`
// until it starts: several suites start servers at once, and a port may be
// taken meanwhile. Returns the port, or 0.
int StartOnFreePort(const std::vector<std::string>& before_port, const std::vector<std::string>& after_port,
                    const std::vector<std::string>& env, std::string* log) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = UnusedPort();
    std::vector<std::string> argv = {"/bin/bash", kSiteScript};
    argv.insert(argv.end(), before_port.begin(), before_port.end());
    argv.push_back(std::to_string(port));
    argv.insert(argv.end(), after_port.begin(), after_port.end());
    const TProcessResult started = RunTool(argv, env);
    *log += started.Out + started.Err;
    if (started.ExitStatus == 0) return port;
  }
  return 0;
}

}  // namespace

void GiveToWebServerUser(const std::string& path) {
  // Only root may hand files to another user, so for other users this does nothing.
  if (geteuid() == 0) RunTool({"/bin/chown", "-R", "www-data:www-data", path});
}

bool MakeDeviceFolder(const std::string& path) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr || mkdir(path.c_str(), 0755) != 0) return false;
  struct TNode {
    const char* Name;
    unsigned Major, Minor;
  };
  bool made = symlink("/tmp", (path + "/shm").c_str()) == 0 &&
              lchown((path + "/shm").c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  for (const TNode& node : {TNode{"null", 1, 3}, TNode{"zero", 1, 5}, TNode{"urandom", 1, 9}}) {
    const std::string device = path + "/" + node.Name;
    made = made && mknod(device.c_str(), S_IFCHR | 0666, makedev(node.Major, node.Minor)) == 0 &&
           chmod(device.c_str(), 0666) == 0 && chown(device.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  }
  return made && chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 && chmod(path.c_str(), 0555) == 0;
}

TPrivateSite::TPrivateSite(const std::string& server, const std::string& compiler,
                           const std::vector<std::string>& settings, const TSiteAccess& access)
    : dir_(MakeTempDir()), tls_(access.Tls) {
  chmod(dir_.c_str(), 0755);  // the web server's user must reach the site inside
  std::vector<std::string> env = settings;
  if (!compiler.empty()) env.push_back("KILN_SITE_COMPILER=" + compiler);
  if (access.Tls) {
    plain_port_ = UnusedPort();
    env.push_back("KILN_SITE_TLS=1");
    env.push_back("KILN_SITE_PLAIN_PORT=" + std::to_string(plain_port_));
  }
  if (!access.Login.empty()) env.push_back("KILN_SITE_LOGIN=" + access.Login);
  port_ = StartOnFreePort({"start", server, folder()}, {KILNSERV_PATH}, env, &start_log_);
  ok_ = port_ != 0;
}

TPrivateSite::~TPrivateSite() {
  // The stop must come before the removal, because the folder is all the script is given to find
  // the server by. It also runs after a failed start.
  RunTool({"/bin/bash", kSiteScript, "stop", folder()});
  RemoveTree(dir_);
}

std::string TPrivateSite::AddExamples(const std::string& name) const {
  const std::string copy = folder() + "/src/" + name;
  // The name must be new in src/: with an existing folder as its target, cp -r would put the tree
  // in copy/examples, not in the returned path.
  RunTool({"/bin/cp", "-r", std::string(KILN_SOURCE_DIR) + "/examples", copy});
  GiveToWebServerUser(copy);
  return copy;
}

std::string TPrivateSite::AddFolder(const std::string& name) const {
  const std::string path = folder() + "/src/" + name;
  mkdir(path.c_str(), 0755);
  GiveToWebServerUser(path);
  return path;
}

std::string TPrivateSite::Get(const std::string& path) const {
  TProcessPlan plan;
  plan.Argv = {"/usr/bin/curl",
               "-s",
               "-w",
               "%{http_code}\n",
               "-o",
               "/dev/stderr",
               "http://127.0.0.1:" + std::to_string(port_) + path};
  const TProcessResult result = RunProcess(plan);
  return result.Out + result.Err;
}

bool TPrivateSite::Retire() {
  return RunTool({"/bin/bash", kSiteScript, "retire", folder()}).ExitStatus == 0;
}

TBalancer::TBalancer(const std::vector<int>& site_ports) : dir_(MakeTempDir()) {
  std::vector<std::string> ports;
  for (int port : site_ports) ports.push_back(std::to_string(port));
  port_ = StartOnFreePort({"balance", dir_}, ports, {}, &start_log_);
  ok_ = port_ != 0;
}

TBalancer::~TBalancer() {
  RunTool({"/bin/bash", kSiteScript, "stop", dir_});
  RemoveTree(dir_);
}

std::string TBalancer::log() const { return ReadFile(dir_ + "/logs/haproxy.log"); }

bool TBalancer::WaitUntilServing() const {
  TProcessPlan probe;
  probe.Argv = {"/usr/bin/curl",
                "-s",
                "-o",
                "/dev/null",
                "-w",
                "%{http_code}",
                "-X",
                "POST",
                "http://" + domain() + "/cgi-bin/kiln/kilnserv"};
  return WaitUntil([&probe] { return RunProcess(probe).Out == "200"; }, 20);
}

int TBalancer::RequestsServedBy(const std::string& site) const {
  // A request's line names the frontend, then the backend and server as "sites/site1".
  const std::string log = this->log();
  // The blank at the end keeps "site1" from also counting the lines of "site10".
  const std::string needle = " kiln sites/" + site + " ";
  int count = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

TSambaShare::TSambaShare(const std::string& users, const std::string& logins) : dir_(MakeTempDir()) {
  port_ = StartOnFreePort({"share", dir_}, {users}, {"KILN_SITE_LOGIN=" + logins}, &start_log_);
  ok_ = port_ != 0;
}

TSambaShare::~TSambaShare() {
  RunTool({"/bin/bash", kSiteScript, "stop", dir_});
  RemoveTree(dir_);
}
