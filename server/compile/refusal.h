// How kilnserv refuses a request on its page: an empty line, then "Error: "
// and why, with the reason word the compile log records.
#pragma once

#include <string>
#include <string_view>

#include "server/compile/compile_log.h"

/// Writes an empty line, then "Error: " and `text`.
void ReportError(std::string_view text);

/// ReportError of `text`, with `outcome` as the record's reason word.
void ReportRefused(TCompileRecord& record, std::string_view outcome, std::string_view text);

/// ReportRefused of `reason`; always false, so that a refusing step can
/// return it.
bool ReportRefusal(TCompileRecord& record, std::string_view outcome, std::string_view reason);

/// ReportRefusal of `reason` followed by the line break and `path` indented
/// on a line of its own, and `note`, when given, indented on the next.
bool ReportRefusedPath(TCompileRecord& record, std::string_view outcome, std::string_view reason,
                       const std::string& path, const std::string& note = "");
