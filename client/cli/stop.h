// Why kiln stops before the end of a run: a value that each step returns
// and main alone turns into what kiln shows and the status it ends with.
#pragma once

#include <string>

enum class TStopKind {
  Usage,             // the usage text alone: no argument, or "--help" alone
  UsageProblem,      // Text: what is wrong with the command line, kiln.cfg or the login
  ReadFailed,        // Number: the system's error number for a file that opened but could not be read
  ConnectionFailed,  // Text: the failed domain; Reason: why, in plain words
  TlsRefused,        // Text: why the TLS connection was refused
  Untrusted,         // Text: that the server's certificate is not trusted, and why
  HeadTooLong,       // the response head passed its limits
  AnswerCut,         // Text: that a streamed answer broke off before the compile ended
  StreamFailed,      // Number and Text: the connection's stream failure
};

// Every field has its default, so that a stop names only what its kind uses.
struct TKilnStop {
  TStopKind Kind = TStopKind::Usage;
  std::string Text{};
  std::string Reason{};
  int Number = 0;
};
