// The body of the answer on standard output: the compiler's lines, each
// relayed in pieces as it arrives, through the path mappings when there are
// some; the lines of a streamed answer's own are acted on and left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli/path_map.h"
#include "client/http/http.h"

/// What the body has told so far: the lines of a streamed answer's own, and
/// whether kilnserv said that it found no source file.
struct TStreamState {
  std::string Token;  // "" for a classic answer
  int ShownWait = -1;
  bool ShownProjectWait = false;
  std::optional<uint32_t> RetrySeconds;  // when the server stayed busy
  std::optional<int> Status;             // from the last line, once it came
  bool SourceNotFound = false;           // a line began with kSourceNotFoundLine
};

/// The start of kilnserv's line when the file to compile does not exist on
/// the server (the path follows on the next line).
inline constexpr std::string_view kSourceNotFoundLine = "Error: Source not found:";

/// The most of a body's start that IsFileNotPage looks at.
inline constexpr size_t kFileTestSize = 8000;

/// The start of a body, read ahead up to kFileTestSize bytes or its end:
/// the bytes of its pieces, a "\n" for each line end (no line holds one).
struct TBodyStart {
  std::string Bytes;
  bool LineOpen = false;  // the last line goes on in what is still to be read
};

/// Reads the start of the body ahead, to tell a file from a page; a stream
/// failure ends it (see HttpStreamFailure).
TBodyStart ReadBodyStart(THTTPConnection& connection);

/// True when the first kFileTestSize bytes of `body` hold a zero byte:
/// what git takes for a binary file, and what no compiler line relayed by
/// kilnserv holds. A web server that sends the program instead of running
/// it answers so.
bool IsFileNotPage(std::string_view body);

/// Copies the body line by line, after what `body_start` read ahead of it,
/// through `mappings` when there are some, leaving out the lines of a
/// streamed answer's own, up to its last line; sets `stream`'s
/// SourceNotFound when a relayed line tells it.
/// False, with nothing written after the failure, when the connection's
/// stream fails (see HttpStreamFailure).
bool RelayBody(THTTPConnection& connection, TStreamState& stream, const TBodyStart& body_start,
               const TPathMappings& mappings);

/// True when the server answers the request for a streamed answer with one.
bool AnswerStreams(const THTTPConnection& connection, uint16_t code, const std::string& token);

/// kiln's exit status once a 200 came: the compiler's own when the server
/// told it, else success.
int StatusAfterSuccess(const THTTPConnection& connection);
