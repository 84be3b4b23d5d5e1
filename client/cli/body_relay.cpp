#include "client/cli/body_relay.h"

#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/answer_map.h"
#include "common/text/text.h"
#include "common/wire/compile_form.h"
#include "common/wire/stream_line.h"

namespace {

// The most bytes of a line of the stream's own that kiln looks at.
constexpr size_t kOwnLineLimit = 1024;

// What the relay keeps across the pieces of the body's lines.
struct TLineRelay {
  TAnswerMapper Mapper;
  std::string Start{};  // the line's first bytes, as many as kSourceNotFoundLine holds
  bool SourceNotFound = false;
};

// Keeps the first bytes of each line, enough to tell kilnserv's line for a
// missing source file.
void NoteLineStart(TLineRelay& relay, std::string_view piece, bool complete) {
  if (relay.Start.size() < kSourceNotFoundLine.size()) {
    relay.Start.append(piece.substr(0, kSourceNotFoundLine.size() - relay.Start.size()));
  }
  if (!complete) return;
  if (relay.Start == kSourceNotFoundLine) relay.SourceNotFound = true;
  relay.Start.clear();
}

// Hands one piece of a body line on, through the path mappings when there
// are some: without them every byte goes out as it came.
void RelayPiece(TLineRelay& relay, std::string_view piece, bool complete, std::string& mapped) {
  NoteLineStart(relay, piece, complete);
  if (relay.Mapper.Paths.Mappings->empty()) {
    WriteText(piece);
    return;
  }
  mapped.clear();
  MapAnswerPiece(relay.Mapper, piece, mapped);
  if (complete) EndAnswerLine(relay.Mapper, mapped);
  WriteText(mapped);
}

// Tells how many requests are ahead for a compile slot, when that changed. The
// wait lines go to the error stream, so that the compiler's output stays as it was.
void ShowWait(int ahead, TStreamState& stream) {
  if (ahead == stream.ShownWait) return;
  WriteErrorLine("Waiting for a compile slot: " + std::to_string(ahead) + " ahead");
  stream.ShownWait = ahead;
}

// Tells once that another compile of the same project goes first.
void ShowProjectWait(TStreamState& stream) {
  if (stream.ShownProjectWait) return;
  WriteErrorLine("Waiting for another compile of this project");
  stream.ShownProjectWait = true;
}

bool StreamFailed(const THTTPConnection& connection) { return HttpStreamFailure(connection) != nullptr; }

// Copies the rest of a body line whose first bytes are `start`, in pieces:
// a line of any length costs the same small buffer. False, with nothing
// more written, once the stream has failed.
bool RelayLine(THTTPConnection& connection, TLineRelay& relay, std::string& start, bool complete) {
  std::string mapped;
  if (complete || !start.empty()) RelayPiece(relay, start, complete, mapped);
  while (!complete) {
    start.clear();
    complete = HttpReadLinePiece(connection, start);
    if (StreamFailed(connection)) return false;
    RelayPiece(relay, start, complete, mapped);
  }
  WriteLineEnd();
  return true;
}

// Acts on a line of the stream's own; true for the last.
bool TakeOwnLine(const TStreamLine& line, TStreamState& stream) {
  switch (line.Kind) {
    case TStreamLineKind::End:
      stream.Status = line.Status < 0 ? ExitCode(TKilnExitStatus::Success) : line.Status;
      return true;
    case TStreamLineKind::Wait:
      ShowWait(static_cast<int>(line.Count & 0x7FFFFFFF), stream);
      break;
    case TStreamLineKind::ProjectWait:
      ShowProjectWait(stream);
      break;
    case TStreamLineKind::Busy:
      stream.RetrySeconds = line.Count;
      break;
    case TStreamLineKind::Alive:
    case TStreamLineKind::Unknown:  // a word of a later kilnserv
      break;
  }
  return false;
}

// Relays what ReadBodyStart read ahead: its whole lines, then the line it
// left open, to that line's end; false once the stream has failed.
bool RelayBodyStart(THTTPConnection& connection, TLineRelay& relay, const TBodyStart& body_start) {
  const std::string_view held = body_start.Bytes;
  std::string line;
  size_t from = 0;
  for (size_t end; (end = held.find('\n', from)) != std::string_view::npos; from = end + 1) {
    line.assign(held.substr(from, end - from));
    RelayLine(connection, relay, line, true);
  }
  if (!body_start.LineOpen) return true;
  line.assign(held.substr(from));
  return RelayLine(connection, relay, line, false);
}

// Relays the body after what `body_start` read ahead of it, up to a
// streamed answer's last line; false once the stream has failed.
bool RelayLines(THTTPConnection& connection, TStreamState& stream, const TBodyStart& body_start,
                TLineRelay& relay) {
  if (!RelayBodyStart(connection, relay, body_start)) return false;
  const std::string prefix = stream.Token.empty() ? "" : StreamLinePrefix(stream.Token);
  std::string start;
  while (!HttpAtEnd(connection)) {
    start.clear();
    bool complete = false;
    while (!complete && start.size() < prefix.size()) complete = HttpReadLinePiece(connection, start);
    if (StreamFailed(connection)) return false;
    if (prefix.empty() || !start.starts_with(prefix)) {
      if (!RelayLine(connection, relay, start, complete)) return false;
      continue;
    }
    std::string rest;
    while (!complete) {
      rest.clear();
      complete = HttpReadLinePiece(connection, rest);
      if (start.size() < kOwnLineLimit) start += rest;
    }
    if (StreamFailed(connection)) return false;
    if (TakeOwnLine(*ParseStreamLine(stream.Token, start), stream)) return true;
  }
  return !StreamFailed(connection);
}

}  // namespace

TBodyStart ReadBodyStart(THTTPConnection& connection) {
  TBodyStart start;
  while (start.Bytes.size() < kFileTestSize && (start.LineOpen || !HttpAtEnd(connection))) {
    start.LineOpen = !HttpReadLinePiece(connection, start.Bytes);
    if (!start.LineOpen) start.Bytes += '\n';
  }
  return start;
}

bool IsFileNotPage(std::string_view body) {
  return body.substr(0, kFileTestSize).find('\0') != std::string_view::npos;
}

bool RelayBody(THTTPConnection& connection, TStreamState& stream, const TBodyStart& body_start,
               const TPathMappings& mappings) {
  TLineRelay relay{NewAnswerMapper(mappings, LocalPathRules())};
  const bool relayed = RelayLines(connection, stream, body_start, relay);
  stream.SourceNotFound = stream.SourceNotFound || relay.SourceNotFound;
  return relayed;
}

bool AnswerStreams(const THTTPConnection& connection, uint16_t code, const std::string& token) {
  return !token.empty() && code == 200 && HttpResponseHeader(connection, kStreamHeader) == kStreamVersion;
}

int StatusAfterSuccess(const THTTPConnection& connection) {
  const std::optional<std::string> header = HttpResponseHeader(connection, kCompileStatusHeader);
  if (!header) return ExitCode(TKilnExitStatus::Success);
  const int status = CompileStatusFromHeader(*header);
  return status < 0 ? ExitCode(TKilnExitStatus::Success) : status;
}
