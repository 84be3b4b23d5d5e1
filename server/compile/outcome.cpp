/*
 * Translates between outcomes and their log words through one table, which both functions search
 * from the top, one by outcome and the other by word. Neither direction has a list of its own, so
 * a new outcome needs a single row here, with a word that differs from the others so that it leads
 * back.
 */
#include "server/compile/outcome.h"

#include <algorithm>
#include <iterator>

namespace {

struct TOutcomeWord {
  TOutcome Outcome;
  std::string_view Word;
};

// The log's words are read by the people and scripts that watch a site:
// each stays as it is once given.
constexpr TOutcomeWord kWords[] = {
    {TOutcome::Ran, "ran"},
    {TOutcome::BadSettings, "bad_settings"},
    {TOutcome::TooManyFields, "too_many_fields"},
    {TOutcome::NotPosted, "not_posted"},
    {TOutcome::FromWebPage, "from_web_page"},
    {TOutcome::NoFile, "no_file"},
    {TOutcome::BadCommand, "bad_command"},
    {TOutcome::NoCompilerPath, "no_compiler_path"},
    {TOutcome::NotAllowed, "not_allowed"},
    {TOutcome::CompilerNotFound, "compiler_not_found"},
    {TOutcome::ZeroByte, "zero_byte"},
    {TOutcome::NoSources, "no_sources"},
    {TOutcome::LoginNotUsable, "login_not_usable"},
    {TOutcome::NoLogin, "no_login"},
    {TOutcome::ServedSources, "served_sources"},
    {TOutcome::SourceNotFound, "source_not_found"},
    {TOutcome::OutsideSources, "outside_sources"},
    {TOutcome::NotInProject, "not_in_project"},
    {TOutcome::NotRegular, "not_regular"},
    {TOutcome::ProjectChanged, "project_changed"},
    {TOutcome::ProjectNotWritable, "project_not_writable"},
    {TOutcome::DiskFull, "disk_full"},
    {TOutcome::Busy, "busy"},
    {TOutcome::ProjectBusy, "project_busy"},
    {TOutcome::RuntimeDir, "runtime_dir"},
    {TOutcome::TooLong, "too_long"},
    {TOutcome::NoProcess, "no_process"},
    {TOutcome::NoSandbox, "no_sandbox"},
    {TOutcome::Stalled, "stalled"},
    {TOutcome::ClientGone, "client_gone"},
    {TOutcome::TimeLimit, "time_limit"},
    {TOutcome::OutputLimit, "output_limit"},
    {TOutcome::MemoryLimit, "memory_limit"},
};

}  // namespace

// An outcome without a row gives an empty view, and the program builds all the same. The view
// refers to a string literal of the table, so it stays valid as long as the program runs.
std::string_view OutcomeWord(TOutcome outcome) {
  const auto found = std::find_if(std::begin(kWords), std::end(kWords),
                                  [outcome](const TOutcomeWord& row) { return row.Outcome == outcome; });
  return found == std::end(kWords) ? "" : found->Word;
}

// Only an exact match counts, case included: "disk_full" gives DiskFull, while "Disk_full" gives
// nullopt.
std::optional<TOutcome> OutcomeOfWord(std::string_view word) {
  const auto found = std::find_if(std::begin(kWords), std::end(kWords),
                                  [word](const TOutcomeWord& row) { return row.Word == word; });
  // The end of the table is no row, so it is ruled out before Outcome is read.
  if (found == std::end(kWords)) return std::nullopt;
  return found->Outcome;
}
