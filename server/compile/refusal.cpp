#include "server/compile/refusal.h"

#include "server/compile/streamed_answer.h"

void ReportError(std::string_view text) {
  AnswerPageLine("");
  AnswerPageLine("Error: " + std::string(text));
}

void ReportRefused(TCompileRecord& record, std::string_view outcome, std::string_view text) {
  record.Outcome = std::string(outcome);
  ReportError(text);
}

bool ReportRefusal(TCompileRecord& record, std::string_view outcome, std::string_view reason) {
  ReportRefused(record, outcome, reason);
  return false;
}

bool ReportRefusedPath(TCompileRecord& record, std::string_view outcome, std::string_view reason,
                       const std::string& path, const std::string& note) {
  const std::string note_line = note.empty() ? "" : "  " + note + "\r\n";
  return ReportRefusal(record, outcome, std::string(reason) + "\r\n  " + path + "\r\n" + note_line);
}
