/*
 * Holds the lists and flags that the request and response code share, and fills, empties and lends
 * them. HeadersSent is changed by neither InitRuntimeState nor FreeRuntimeState.
 */
#include "server/runtime/runtime_globals.h"

#include <utility>

#include "server/runtime/runtime_state.h"

TWebVariables RequestVars;
TWebVariables SettingVars;
TWebVariables RequestCookies;
TWebVariables HeaderVars;
TWebVariables StateVars;
TWebUpFiles UploadedFiles;
bool HeadersSent = false;
bool ShowErrors = true;
bool HaltOnError = false;

void InitRuntimeState() {
  // Emptying first keeps a second call from adding the settings twice.
  FreeRuntimeState();
  StateVars = {{"HEADERS_SENT", "FALSE"}, {"ERRORS", "0"}};
  WebVarAdd(SettingVars, "header_charset", "iso-8859-1");
  WebVarAdd(SettingVars, "upload_max_size", kDefaultUploadMaxSize);
  ShowErrors = true;
  HaltOnError = false;
}

void FreeRuntimeState() {
  for (TWebVariables* list : {&RequestVars, &SettingVars, &RequestCookies, &HeaderVars, &StateVars}) {
    *list = TWebVariables();
  }
  TWebUpFiles().swap(UploadedFiles);
}

void FillRequestGlobals(const std::function<void(TRequestRecord& record)>& fill) {
  TRequestRecord record;
  // Until the lists move back, the globals do not hold the request, so `fill` must work on the
  // record alone.
  record.Vars = std::move(RequestVars);
  record.Files = std::move(UploadedFiles);
  fill(record);
  RequestVars = std::move(record.Vars);
  UploadedFiles = std::move(record.Files);
}
