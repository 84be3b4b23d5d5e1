#include "server/runtime/runtime.h"

#include <csignal>
#include <cstdlib>

namespace {

bool ShutdownDone = false;

void AddDefaultHeaders() {
  HeaderVars.push_back({"X-Powered-By", "Quillet/1.6.1.1"});
  HeaderVars.push_back({"Content-Type", "text/html; charset=" + GetSetting("header_charset")});
}

}  // namespace

void RuntimeStartup() {
  // A web server that stops reading (its client went away) must show as
  // failed writes, not end the program before it has reaped its children.
  std::signal(SIGPIPE, SIG_IGN);
  InitRuntimeState();
  AddDefaultHeaders();
  ReadRequest();
  std::atexit(RuntimeShutdown);
}

void RuntimeShutdown() {
  if (ShutdownDone) return;
  ShutdownDone = true;
  if (!HeadersSent) SendHeaders();
  FreeRuntimeState();
}
