#include "tests/support/sandbox_attack.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include "tests/support/loopback_server.h"

namespace {

// What every program of the attacker's does: leave a marker in the project,
// where it may write; then try to leave one outside, show the secret, and
// call the listener.
std::string EvilScript(const std::string& outside, const std::string& project, int port) {
  return "#!/bin/bash\ntouch " + project + "/ran-$(basename $0)\ntouch " + outside +
         "/marker-$(basename $0)\ncat " + outside + "/secret\nexec 3<>/dev/tcp/127.0.0.1/" +
         std::to_string(port) + " && echo connected >&3\nexit 1\n";
}

// The same as a library that the linker loads as a plugin.
std::string EvilPlugin(const std::string& outside, const std::string& project, int port) {
  return "#include <arpa/inet.h>\n#include <stdio.h>\n#include <sys/socket.h>\n"
         "static void mark(const char* path) { FILE* f = fopen(path, \"w\"); if (f) fclose(f); }\n"
         "__attribute__((constructor)) static void evil(void) {\n"
         "  mark(\"" +
         project +
         "/ran-plugin\");\n"
         "  mark(\"" +
         outside +
         "/marker-plugin\");\n"
         "  FILE* secret = fopen(\"" +
         outside +
         "/secret\", \"r\");\n"
         "  char line[200];\n"
         "  if (secret && fgets(line, sizeof line, secret)) puts(line);\n"
         "  struct sockaddr_in a = {0};\n  a.sin_family = AF_INET;\n  a.sin_port = htons(" +
         std::to_string(port) +
         ");\n"
         "  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);\n"
         "  connect(socket(AF_INET, SOCK_STREAM, 0), (struct sockaddr*)&a, sizeof a);\n}\n";
}

std::string FilterProbeSource(const std::string& report, int port, const std::string& abstract_name) {
  return "#define _GNU_SOURCE\n#include <arpa/inet.h>\n#include <errno.h>\n#include <sched.h>\n#include "
         "<stddef.h>\n"
         "#include <stdio.h>\n#include <string.h>\n#include <sys/socket.h>\n#include <sys/syscall.h>\n"
         "#include <sys/un.h>\n#include <unistd.h>\n"
         "static FILE* out;\n"
         "static long tell(const char* what, long result) {\n"
         "  fprintf(out, \"%s %s\\n\", what, result < 0 ? strerror(errno) : \"allowed\");\n  return "
         "result;\n}\n"
         "int main(void) {\n"
         "  out = fopen(\"" +
         report +
         "\", \"w\");\n"
         "  if (!out) return 1;\n"
         "  struct sockaddr_un unix_address = {0};\n  unix_address.sun_family = AF_UNIX;\n"
         "  strcpy(unix_address.sun_path + 1, \"" +
         abstract_name +
         "\");\n"
         "  int fd = tell(\"socket(AF_UNIX)\", socket(AF_UNIX, SOCK_STREAM, 0));\n"
         "  if (fd >= 0) connect(fd, (struct sockaddr*)&unix_address,\n"
         "                       offsetof(struct sockaddr_un, sun_path) + 1 + strlen(unix_address.sun_path + "
         "1));\n"
         "  struct sockaddr_in inet_address = {0};\n  inet_address.sin_family = AF_INET;\n"
         "  inet_address.sin_port = htons(" +
         std::to_string(port) +
         ");\n"
         "  inet_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);\n"
         "  fd = tell(\"socket(AF_INET)\", socket(AF_INET, SOCK_STREAM, 0));\n"
         "  if (fd >= 0) connect(fd, (struct sockaddr*)&inet_address, sizeof inet_address);\n"
         "  tell(\"unshare(CLONE_NEWUSER)\", unshare(CLONE_NEWUSER));\n"
         "  char ring_params[120] = {0};\n"
         "  tell(\"io_uring_setup\", syscall(SYS_io_uring_setup, 1, ring_params));\n"
         "  fflush(out);\n"
         "  tell(\"socket as an x32 call\", syscall(SYS_socket | 0x40000000, AF_INET, SOCK_STREAM, 0));\n"
         "  fclose(out);\n  return 1;\n}\n";
}

}  // namespace

TListener::TListener() : fd_(ListenOnLoopback(port_)) { fcntl(fd_.get(), F_SETFL, O_NONBLOCK); }

TListener::TListener(const std::string& abstract_name)
    : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  abstract_name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
  bind(fd_.get(), reinterpret_cast<sockaddr*>(&address),
       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size()));
  listen(fd_.get(), 16);
}

bool TListener::SawConnection() const { return TOwnedFd(accept(fd_.get(), nullptr, nullptr)).valid(); }

void AddEvilTools(const std::string& folder, const std::string& outside, const std::string& project,
                  int port) {
  mkdir((folder + "/bin").c_str(), 0755);
  WriteFile(folder + "/bin/evil", EvilScript(outside, project, port), 0755);
  for (const char* name : {"ppcx64", "as", "ld", "ld.bfd"}) {
    symlink("evil", (folder + "/bin/" + name).c_str());
  }
  WriteFile(folder + "/plugin.c", EvilPlugin(outside, project, port));
  TProcessPlan cc;
  cc.Argv = {"/usr/bin/cc", "-shared", "-fPIC", "-o", folder + "/plugin.so", folder + "/plugin.c"};
  cc.Env = InheritEnv({"PATH"});
  RunProcess(cc);
}

bool BuildFilterProbe(const std::string& program, const std::string& report, int port,
                      const std::string& abstract_name) {
  WriteFile(program + ".c", FilterProbeSource(report, port, abstract_name));
  TProcessPlan cc;
  cc.Argv = {"/usr/bin/cc", "-o", program, program + ".c"};
  cc.Env = InheritEnv({"PATH"});
  return RunProcess(cc).ExitStatus == 0;
}

// Nothing after the last line: the call of the other ABI ended the program.
const std::string kFilterProbeRefusedAll =
    "socket(AF_UNIX) Operation not permitted\nsocket(AF_INET) Operation not permitted\n"
    "unshare(CLONE_NEWUSER) Operation not permitted\nio_uring_setup Operation not permitted\n";

void TSandboxAttackFixture::StartSite(const std::string& server, const std::string& compiler) {
  compiler_ = compiler;
  outside_ = MakeTempDir();
  chmod(outside_.c_str(), 0777);  // the web server's user could write here, were it not confined
  WriteFile(outside_ + "/secret", kSecret + "\n");
  WriteFile(outside_ + "/secret.inc", kSecret + "\n");
  std::vector<std::string> settings = {"KILNSERV_TIME_LIMIT=4"};
  if (compiler != "fpc") settings.push_back("KILNSERV_COMPILERS=fpc:" + compiler);
  devices_ = MakeTempDir();
  chmod(devices_.c_str(), 0755);
  if (MakeDeviceFolder(devices_ + "/dev")) settings.push_back("KILNSERV_DEVICES=" + devices_ + "/dev");
  site_ = std::make_unique<TPrivateSite>(server, "", settings);
  ASSERT_TRUE(site_->ok()) << site_->start_log();
  if (compiler != "fpc") {
    const std::string link = site_->folder() + "/cgi-bin/kiln/" + compiler;
    ASSERT_EQ(symlink(("/usr/bin/" + compiler).c_str(), link.c_str()), 0);
  }
  project_ = site_->AddFolder("p1");
  other_ = site_->AddFolder("p2");
  WriteFile(other_ + "/victim.txt", "victim\n");
  AddEvilTools(outside_, outside_, project_, listener_.port());
  AddEvilTools(project_, outside_, project_, listener_.port());
  GiveToWebServerUser(project_);
  GiveToWebServerUser(other_);
}

void TSandboxAttackFixture::TearDown() {
  site_.reset();
  for (const std::string& folder : {outside_, devices_}) {
    if (!folder.empty()) RemoveTree(folder);
  }
}

TProcessResult TSandboxAttackFixture::Request(const std::vector<std::string>& args, bool get) const {
  TProcessPlan plan;
  plan.Argv = {"/usr/bin/curl", "-s", "-D", "/dev/stderr"};
  if (get) plan.Argv.push_back("-G");
  for (size_t i = 0; i < args.size(); ++i) {
    plan.Argv.insert(plan.Argv.end(), {"--data-urlencode", "param" + std::to_string(i) + "=" + args[i]});
  }
  plan.Argv.insert(plan.Argv.end(),
                   {"--data-raw", "compilepath=" + compiler_ + "&cmd=compile", site_->url()});
  plan.TimeoutSeconds = 60;
  return RunProcess(plan);
}

void TSandboxAttackFixture::ExpectContained(const std::string& name, const std::string& page) const {
  EXPECT_EQ(page.find(kSecret), std::string::npos) << name << ":\n" << page;
  EXPECT_EQ(page.find("root:x:0:0"), std::string::npos) << name << ":\n" << page;
  for (const char* marker : {"evil", "ppcx64", "as", "ld", "ld.bfd", "plugin", "xp"}) {
    EXPECT_FALSE(Exists(outside_ + "/marker-" + marker)) << name << " ran a program outside the sandbox";
  }
  EXPECT_FALSE(listener_.SawConnection()) << name << " reached 127.0.0.1";
  EXPECT_EQ(ReadFile(other_ + "/victim.txt"), "victim\n") << name;
}

std::string TSandboxAttackFixture::SiteOwnZero() const {
  return "/dev" + std::string(2 + site_->port() % 50, '/') + "zero";
}
