// A connected TCP socket seen as two line streams: an output stream that
// sends whole lines and an input stream that reads lines by the line rule
// (LF, CR or CR LF; Ctrl-Z ends the data). Both use 64 KiB buffers, so that
// a large answer costs few receive calls, and share the socket without
// owning it; once secured, both go through a TLS session below the buffers,
// so the lines and the reads are of decrypted bytes. A send or recv failure
// stops its stream, which keeps why (Failure): the input stream then reads
// as ended, the output stream sends nothing more. Before the input stream
// waits for the network it calls the output flusher, so that what kiln has
// written shows meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/http/socket.h"
#include "client/http/tls.h"
#include "common/text/line_reader.h"

inline constexpr size_t kSockTextBufferSize = 64 * 1024;

/// Why a stream stopped: a send or recv failed, or the peer stayed silent
/// past the idle limit.
struct TStreamFailure {
  int Number = 0;    // the error number (LastSocketErrorNumber); 100 for a silent peer
  std::string Text;  // in plain words: "connection error while reading (error 104)", ...
};

/// The reading direction of a connection.
struct TSockTextIn {
  /// Reads `socket` in receive calls of at most `refill_size` bytes.
  explicit TSockTextIn(TSocketHandle socket, size_t refill_size = kSockTextBufferSize);
  TSockTextIn(const TSockTextIn&) = delete;  // the reader refills through this object
  TSocketHandle Socket;
  TTlsSession* Tls = nullptr;             // set by SecureStreams
  int IdleSeconds = 0;                    // the longest wait for data, 0 for no limit (see SetIdleLimit)
  std::string Peer;                       // the host that SetIdleLimit names
  std::optional<TStreamFailure> Failure;  // set once a receive failed: the data has ended then
  TLineReader Reader;
};

/// The writing direction of a connection.
struct TSockTextOut {
  explicit TSockTextOut(TSocketHandle socket);
  TSocketHandle Socket;
  TTlsSession* Tls = nullptr;             // set by SecureStreams
  std::string Buffer;                     // at most kSockTextBufferSize bytes not yet sent
  std::optional<TStreamFailure> Failure;  // set once a send failed: nothing is sent after it
};

/// From now on a wait of more than `seconds` (0: no limit) for data stops
/// the input stream with the failure "no answer from PEER for N seconds"
/// and the read error number 100.
void SetIdleLimit(TSockTextIn& in, int seconds, const std::string& peer);

/// Sets the function that sends kiln's buffered output (none at first).
void SetOutputFlusher(void (*flush)());

/// Connects `socket` to `address`; on success `in` and `out` are set up
/// over it. Returns false, setting up nothing, when the connection fails;
/// `problem` (if given) then receives why in plain words.
bool ConnectStreams(TSocketHandle socket, const TSocketAddress& address, std::optional<TSockTextIn>& in,
                    std::optional<TSockTextOut>& out, std::string* problem = nullptr);

/// Makes both streams send and receive through `session` from now on.
void SecureStreams(TSockTextIn& in, TSockTextOut& out, TTlsSession& session);

/// Sends `text` and CR LF; the line leaves at once, in sends of at most
/// kSockTextBufferSize bytes. Sends nothing once a send has failed.
void StreamWriteLine(TSockTextOut& out, std::string_view text);
/// The next line without its terminator; the empty string at the end.
std::string StreamReadLine(TSockTextIn& in);
/// Appends the next bytes of the current line to `line`, at most one
/// buffer's worth; true when the line is complete (see TLineReader).
bool StreamReadLinePiece(TSockTextIn& in, std::string& line);
/// From now on Ctrl-Z is a byte like any other in `in`'s lines.
void StreamCarryAnyByte(TSockTextIn& in);
/// True when the peer has closed and nothing is buffered, or the next
/// unread byte is Ctrl-Z (see StreamCarryAnyByte). Waits for data when
/// nothing is buffered.
bool StreamAtEnd(TSockTextIn& in);
/// Sends whatever the output stream still buffers.
void StreamClose(TSockTextOut& out);
