#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/http/certificate_check_win32.h"
#include "client/http/tls.h"

// The state of one connection. Received and Plain are queues with a read position, so consuming
// bytes moves an index instead of the data.
struct TTlsSession {
  TSocketHandle Socket = kNoSocket;
  std::wstring Host;
  CredHandle Credentials{};
  // True only once the handle beside it is filled, which tells the deleter what there is to
  // release.
  bool HasCredentials = false;
  CtxtHandle Context{};
  bool HasContext = false;
  // Zero until the handshake is done; TlsSendSome depends on it and on Record being sized from it.
  SecPkgContext_StreamSizes Sizes{};
  std::string Received;  // bytes from the socket; those from ReceivedPos on are not decrypted yet
  size_t ReceivedPos = 0;
  std::string Plain;  // decrypted bytes; those from PlainPos on are not handed out yet
  size_t PlainPos = 0;
  // Set once the peer has sent close_notify and never cleared; reads then give 0 when Plain is
  // used up.
  bool Closed = false;
  std::string Record;  // room for one outgoing record
};

// Works for a session abandoned at any stage of TlsConnect, since each handle is released only if
// it was obtained. The context goes before the credentials it was built from. The socket is left
// open for its owner.
void TTlsSessionDeleter::operator()(TTlsSession* session) const {
  if (session->HasContext) DeleteSecurityContext(&session->Context);
  if (session->HasCredentials) FreeCredentialsHandle(&session->Credentials);
  delete session;
}

namespace {

// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output token, hence the FreeContextBuffer in
// HandshakeStep. ISC_REQ_USE_SUPPLIED_CREDS makes it report a request for a client certificate
// instead of looking for one itself.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;
constexpr size_t kReceiveChunk = 16 * 1024 + 512;  // one full record and its framing
// Bounds the handshake loop against a peer that never finishes; rounds that merely fetch more
// bytes count too.
constexpr int kMaxHandshakeRounds = 64;
constexpr char kAlertRecord = 21;  // the content type in a TLS 1.2 record header

// Repeats until everything is sent, as one send may take only part of the data. After a failure,
// some of the bytes may already be out.
bool SendBytes(TSocketHandle socket, const char* data, size_t size) {
  while (size > 0) {
    const long sent = SendSome(socket, data, size);
    if (sent < 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Appends what one recv brings to the undecrypted bytes, first dropping
// those already decrypted (only an incomplete record is left then, so each
// byte moves at most once).
long ReceiveMore(TTlsSession& session) {
  session.Received.erase(0, session.ReceivedPos);
  session.ReceivedPos = 0;
  const size_t old_size = session.Received.size();
  // Grows the buffer for the read and then cuts it back to what came, so an error or end of stream
  // adds nothing. Pointers into Received do not survive this call.
  session.Received.resize(old_size + kReceiveChunk);
  const long got = RecvSome(session.Socket, session.Received.data() + old_size, kReceiveChunk);
  session.Received.resize(old_size + static_cast<size_t>(got > 0 ? got : 0));
  return got;
}

size_t Pending(const TTlsSession& session) { return session.Received.size() - session.ReceivedPos; }

// One call of InitializeSecurityContext with `input` (none for the first),
// sending the token it gives.
SECURITY_STATUS HandshakeStep(TTlsSession& session, SecBufferDesc* input) {
  SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
  ULONG flags = 0;
  const SECURITY_STATUS status =
      InitializeSecurityContextW(&session.Credentials, session.HasContext ? &session.Context : nullptr,
                                 session.Host.data(), kContextFlags, 0, 0, input, 0,
                                 session.HasContext ? nullptr : &session.Context, &out_desc, &flags, nullptr);
  // The first successful call creates the context; later calls must pass it back in as input
  // instead of asking for a new one.
  if (!session.HasContext && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
    session.HasContext = true;
  bool sent = true;
  if (out.pvBuffer != nullptr) {
    // A token that comes with a failing status is not sent, but it still has to be freed below.
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
      sent = SendBytes(session.Socket, static_cast<const char*>(out.pvBuffer), out.cbBuffer);
    }
    FreeContextBuffer(out.pvBuffer);
  }
  // A failed send is turned into a failing status, so callers have one value to test.
  return sent ? status : SEC_E_INTERNAL_ERROR;
}

// Drives the handshake to its end with the undecrypted bytes as input,
// reading first when `read_first` (a new handshake) and not when the server
// asked for one again (its message is already there).
bool ContinueHandshake(TTlsSession& session, bool read_first, std::string& reason) {
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  bool need_data = read_first;
  for (int round = 0; round < kMaxHandshakeRounds; ++round) {
    if (need_data && ReceiveMore(session) <= 0) {
      reason = "the connection ended during the handshake";
      return false;
    }
    // Schannel gets all undecrypted bytes at once. The empty second buffer is where it reports, as
    // SECBUFFER_EXTRA, how many at the end it did not use.
    SecBuffer in[2] = {{static_cast<ULONG>(Pending(session)), SECBUFFER_TOKEN,
                        session.Received.data() + session.ReceivedPos},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
    status = HandshakeStep(session, &in_desc);
    // Nothing was consumed: ReceivedPos stays, and the next round offers the same bytes with more
    // behind them.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_data = true;
      continue;
    }
    // The server asks for a client certificate: the same input again goes on without one.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      need_data = false;
      continue;
    }
    // Unused bytes sit at the end of the buffer. With 5000 bytes received and 200 extra,
    // ReceivedPos becomes 4800; without extra, everything counts as consumed. After the last
    // message, the extra bytes may already be application data, which TlsRecvSome picks up.
    session.ReceivedPos =
        session.Received.size() - (in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0);
    if (status == SEC_E_OK) return true;
    if (status != SEC_I_CONTINUE_NEEDED) break;
    // Reads the socket only when no input is left; waiting while a message is already buffered
    // could block for good.
    need_data = Pending(session) == 0;
  }
  reason = "the handshake failed (" + SecurityStatusText(status) + ")";
  return false;
}

struct TCertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using TCertificatePtr = std::unique_ptr<const CERT_CONTEXT, TCertificateFreer>;

// The server's certificate, checked by the client itself (see
// certificate_check_win32.h).
bool CheckCertificate(TTlsSession& session, const std::string& host, std::string_view extra_roots_pem,
                      std::string& reason) {
  const CERT_CONTEXT* received = nullptr;
  if (QueryContextAttributesW(&session.Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) != SEC_E_OK ||
      received == nullptr) {
    reason = "the server sent no certificate";
    return false;
  }
  // Owns the context from here on, so it is freed whatever the check returns.
  const TCertificatePtr certificate(received);
  return CheckServerCertificate(*certificate, host, extra_roots_pem, reason);
}

bool AcquireCredentials(TTlsSession& session) {
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // Manual validation turns off Schannel's own check of the server, which makes CheckCertificate
  // the one that decides. The second flag keeps it from offering a client certificate by itself.
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  // A writable array, because the function takes a non-const pointer.
  wchar_t package[] = UNISP_NAME_W;
  session.HasCredentials =
      AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr,
                                nullptr, &session.Credentials, nullptr) == SEC_E_OK;
  return session.HasCredentials;
}

// Sets the connection's error for the caller, which then fails.
bool FailWith(int error) {
  WSASetLastError(error);
  return false;
}

// More of the connection; false when it failed or ended, since a connection that ends without
// close_notify may have been cut short.
bool ReceivedMore(TTlsSession& session) {
  const long got = ReceiveMore(session);
  if (got == 0) WSASetLastError(WSAECONNRESET);
  return got > 0;
}

// Keeps what a decryption gave: its plain bytes, and where the next record begins.
void KeepDecrypted(TTlsSession& session, const SecBuffer (&buffers)[4]) {
  session.Plain.clear();
  session.PlainPos = 0;
  size_t extra = 0;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA)
      session.Plain.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    if (buffer.BufferType == SECBUFFER_EXTRA) extra = buffer.cbBuffer;
  }
  session.ReceivedPos = session.Received.size() - extra;
}

// Decrypts the next record into the session's plain bytes, receiving more first when none is
// pending or the record is incomplete; false when the connection failed.
bool DecryptNextRecord(TTlsSession& session) {
  if (Pending(session) == 0 && !ReceivedMore(session)) return false;
  const bool alert = session.Received[session.ReceivedPos] == kAlertRecord;
  SecBuffer buffers[4] = {
      {static_cast<ULONG>(Pending(session)), SECBUFFER_DATA, session.Received.data() + session.ReceivedPos},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = DecryptMessage(&session.Context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return ReceivedMore(session);
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    return FailWith(WSAECONNABORTED);
  }
  KeepDecrypted(session, buffers);
  // Windows tells close_notify by its status, wine as an alert record that
  // decrypts to nothing.
  if (status == SEC_I_CONTEXT_EXPIRED || (alert && session.Plain.empty())) session.Closed = true;
  // A new handshake (TLS 1.2 renegotiation, or a TLS 1.3 session ticket on
  // Windows 11) goes back through the handshake with what followed it.
  std::string reason;
  if (status == SEC_I_RENEGOTIATE && !ContinueHandshake(session, false, reason)) {
    return FailWith(WSAECONNABORTED);
  }
  return true;
}

}  // namespace

TTlsSessionPtr TlsConnect(TSocketHandle socket, const std::string& host, std::string_view extra_roots_pem,
                          TTlsFailure& failure, std::string& reason) {
  TTlsSessionPtr session(new TTlsSession);
  session->Socket = socket;
  session->Host = WideText(host);
  // Set in advance, so the early returns below only fill in the reason; the certificate check
  // alone changes it to another failure.
  failure = TTlsFailure::Handshake;
  if (!AcquireCredentials(*session)) {
    reason = "no TLS credentials";
    return nullptr;
  }
  // The client speaks first, so this call has no input, and anything but a request to continue is
  // a failure here.
  const SECURITY_STATUS first = HandshakeStep(*session, nullptr);
  if (first != SEC_I_CONTINUE_NEEDED) {
    reason = "the handshake failed (" + SecurityStatusText(first) + ")";
    return nullptr;
  }
  if (!ContinueHandshake(*session, true, reason)) return nullptr;
  if (!CheckCertificate(*session, host, extra_roots_pem, reason)) {
    failure = TTlsFailure::Certificate;
    return nullptr;
  }
  if (QueryContextAttributesW(&session->Context, SECPKG_ATTR_STREAM_SIZES, &session->Sizes) != SEC_E_OK) {
    reason = "no record sizes";
    return nullptr;
  }
  // Allocated once at the largest record size and reused for each record sent.
  session->Record.resize(session->Sizes.cbHeader + session->Sizes.cbMaximumMessage +
                         session->Sizes.cbTrailer);
  failure = TTlsFailure::None;
  return session;
}

// Returns `size` once all of it has gone out, or -1. With a cbMaximumMessage of 16384, 40000 bytes
// go as records of 16384, 16384 and 7232.
long TlsSendSome(TTlsSession& session, const char* data, size_t size) {
  const SecPkgContext_StreamSizes& sizes = session.Sizes;
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, sizes.cbMaximumMessage);
    char* record = session.Record.data();
    // EncryptMessage works in place, so the data is copied between the room for header and
    // trailer, and the caller's bytes stay unchanged.
    std::memcpy(record + sizes.cbHeader, data + done, piece);
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                            {static_cast<ULONG>(piece), SECBUFFER_DATA, record + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + piece},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&session.Context, 0, &desc, 0) != SEC_E_OK) {
      WSASetLastError(WSAECONNABORTED);
      return -1;
    }
    // The sizes are read back from the buffers, since encrypting may leave the trailer shorter
    // than cbTrailer. The three parts are adjacent, so one run of bytes covers the record.
    if (!SendBytes(session.Socket, record, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      return -1;
    }
    done += piece;
  }
  return static_cast<long>(size);
}

// Tells a caller to read before waiting on the socket, which would not signal bytes already taken
// from it. Pending bytes may be just part of a record, so a read can still have to wait.
bool TlsHasBuffered(const TTlsSession& session) {
  return session.PlainPos < session.Plain.size() || Pending(session) > 0;
}

long TlsRecvSome(TTlsSession& session, char* data, size_t size) {
  for (;;) {
    if (session.PlainPos < session.Plain.size()) {
      const size_t n = std::min(size, session.Plain.size() - session.PlainPos);
      std::memcpy(data, session.Plain.data() + session.PlainPos, n);
      session.PlainPos += n;
      return static_cast<long>(n);
    }
    if (session.Closed) return 0;
    if (!DecryptNextRecord(session)) return -1;
  }
}

// The control token only marks the context as closing; the handshake step after it produces the
// close_notify and sends it. The result is dropped, and the peer's own close_notify is not
// awaited.
void TlsShutdown(TTlsSession& session) {
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token = {sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc desc = {SECBUFFER_VERSION, 1, &token};
  if (ApplyControlToken(&session.Context, &desc) != SEC_E_OK) return;
  HandshakeStep(session, nullptr);
}
