// A refusal as a value: the checks return what they found, and the
// request's top (compile_request.h) writes the page and the log's word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/compile/outcome.h"

/// Why a request gets no run: its outcome for the log and its reason for
/// the page, with the path it concerns and a note on what to do, when it
/// has them.
struct TRefusal {
  TOutcome Outcome;
  std::string Text;
  std::optional<std::string> Path = std::nullopt;
  std::string Note = "";
};

/// The refusal's reason as the page's error line carries it: `Text`, then,
/// with a path, the line break and the path indented on a line of its own,
/// and the note, when given, indented on the next.
std::string RefusalText(const TRefusal& refusal);
