// The CGI runtime of kilnserv: a program calls RuntimeStartup once, reads
// its request through the request operations and writes its page through
// the response operations; RuntimeShutdown runs when the process ends.
#pragma once

#include "server/runtime/cgi_env.h"
#include "server/runtime/cookies.h"
#include "server/runtime/field_cap.h"
#include "server/runtime/multipart.h"
#include "server/runtime/number_text.h"
#include "server/runtime/request_intake.h"
#include "server/runtime/request_record.h"
#include "server/runtime/request_vars.h"
#include "server/runtime/response.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"
#include "server/runtime/runtime_text.h"
#include "server/runtime/url_encoded.h"
#include "server/runtime/web_vars.h"

/// Sets up the runtime state, the default headers and the decoded request
/// (the intake's record, moved into RequestVars and UploadedFiles once), and
/// arranges for RuntimeShutdown to run when the process ends. Writes nothing.
void RuntimeStartup();

/// Sends the header block if nothing was written, then frees the runtime's
/// lists. Runs once, however the program ends.
void RuntimeShutdown();
