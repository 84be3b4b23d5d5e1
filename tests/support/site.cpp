#include "tests/support/site.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/loopback_server.h"
#include "tests/support/process.h"

namespace {

const std::string kSiteScript = std::string(KILN_SOURCE_DIR) + "/scripts/site.sh";

ProcessResult RunTool(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  ProcessPlan plan;
  plan.argv = std::move(argv);
  plan.env = InheritEnv({"PATH", "HOME"});
  plan.env.insert(plan.env.end(), env.begin(), env.end());
  return RunProcess(plan);
}

void GiveToWebServerUser(const std::string& path) {
  if (geteuid() == 0) RunTool({"/bin/chown", "-R", "www-data:www-data", path});
}

}  // namespace

PrivateSite::PrivateSite(const std::string& server, const std::string& compiler,
                         const std::vector<std::string>& settings, const SiteAccess& access)
    : dir_(MakeTempDir()), tls_(access.tls) {
  chmod(dir_.c_str(), 0755);  // the web server's user must reach the site inside
  std::vector<std::string> env = settings;
  if (!compiler.empty()) env.push_back("KILN_SITE_COMPILER=" + compiler);
  if (access.tls) env.push_back("KILN_SITE_TLS=1");
  if (!access.login.empty()) env.push_back("KILN_SITE_LOGIN=" + access.login);
  // Several suites start sites at once: try again on another port if one was taken meanwhile.
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    port_ = UnusedPort();
    const ProcessResult started =
        RunTool({"/bin/bash", kSiteScript, "start", server, folder(), std::to_string(port_), KILNSERV_PATH}, env);
    ok_ = started.exit_status == 0;
    start_log_ += started.out + started.err;
  }
}

PrivateSite::~PrivateSite() {
  RunTool({"/bin/bash", kSiteScript, "stop", folder()});
  RemoveTree(dir_);
}

std::string PrivateSite::AddExamples(const std::string& name) const {
  const std::string copy = folder() + "/htdocs/" + name;
  RunTool({"/bin/cp", "-r", std::string(KILN_SOURCE_DIR) + "/examples", copy});
  GiveToWebServerUser(copy);
  return copy;
}

std::string PrivateSite::AddFolder(const std::string& name) const {
  const std::string path = folder() + "/htdocs/" + name;
  mkdir(path.c_str(), 0755);
  GiveToWebServerUser(path);
  return path;
}
