// The CGI runtime of kilnserv: a program calls RuntimeStartup once, reads
// its request through the request operations and writes its page through
// the response operations; RuntimeShutdown runs when the process ends.
#pragma once

#include "server/runtime/cgi_env.h"
#include "server/runtime/multipart.h"
#include "server/runtime/request.h"
#include "server/runtime/response.h"
#include "server/runtime/web_vars.h"
