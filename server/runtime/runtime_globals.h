// The runtime's process-wide lists and flags, with the first and the last
// step of the runtime's life: setting them up and releasing them.
#pragma once

#include <functional>

#include "server/runtime/request_record.h"
#include "server/runtime/web_vars.h"

extern TWebVariables RequestVars;     // query string, then the body's fields
extern TWebVariables SettingVars;     // header_charset, upload_max_size
extern TWebVariables RequestCookies;  // filled when the headers go out
extern TWebVariables HeaderVars;      // response headers, in sending order
extern TWebVariables StateVars;       // HEADERS_SENT, ERRORS; FIELDS_DROPPED when the intake dropped some
extern TWebUpFiles UploadedFiles;     // file parts of a multipart body
extern bool HeadersSent;              // the header block has been written
// Set at start-up and changed by nothing in kilnserv; a program on the
// runtime may change them to steer the error routine.
extern bool ShowErrors;   // problems are written to the page
extern bool HaltOnError;  // the program ends after writing a problem

/// Empties the lists and sets the two state variables and two settings.
void InitRuntimeState();
/// Releases the lists.
void FreeRuntimeState();

/// Lends RequestVars and UploadedFiles to `fill` as one record, for the
/// parsers that append to them under the field cap, and takes them back
/// with what it added; the count of dropped fields is not kept.
void FillRequestGlobals(const std::function<void(TRequestRecord& record)>& fill);
