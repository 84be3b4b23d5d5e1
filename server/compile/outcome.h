// What a request came to, as the compile log names it: that the compiler
// ran, or why it did not, or why kilnserv ended its run.
#pragma once

#include <optional>
#include <string_view>

enum class TOutcome {
  Ran,
  BadSettings,
  TooManyFields,
  NotPosted,
  FromWebPage,
  NoFile,
  BadCommand,
  NoCompilerPath,
  NotAllowed,
  CompilerNotFound,
  ZeroByte,
  NoSources,
  LoginNotUsable,
  NoLogin,
  ServedSources,
  SourceNotFound,
  OutsideSources,
  NotInProject,
  NotRegular,
  ProjectChanged,
  ProjectNotWritable,
  DiskFull,
  Busy,
  ProjectBusy,
  RuntimeDir,
  TooLong,
  NoProcess,
  NoSandbox,
  Stalled,
  ClientGone,
  TimeLimit,
  OutputLimit,
  MemoryLimit,
};

/// The word of `outcome` in the compile log ("ran", "outside_sources", ...).
std::string_view OutcomeWord(TOutcome outcome);

/// The outcome whose log word is `word`; nullopt for a word that names none.
std::optional<TOutcome> OutcomeOfWord(std::string_view word);
