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

#include "client/http/address.h"
#include "client/http/tls.h"
#include "common/text/text.h"

struct TTlsSession {
  TSocketHandle Socket = kNoSocket;
  std::wstring Host;
  CredHandle Credentials{};
  bool HasCredentials = false;
  CtxtHandle Context{};
  bool HasContext = false;
  SecPkgContext_StreamSizes Sizes{};
  std::string Received;  // bytes from the socket; those from ReceivedPos on are not decrypted yet
  size_t ReceivedPos = 0;
  std::string Plain;  // decrypted bytes; those from PlainPos on are not handed out yet
  size_t PlainPos = 0;
  bool Closed = false;
  std::string Record;  // room for one outgoing record
};

void TTlsSessionDeleter::operator()(TTlsSession* session) const {
  if (session->HasContext) DeleteSecurityContext(&session->Context);
  if (session->HasCredentials) FreeCredentialsHandle(&session->Credentials);
  delete session;
}

namespace {

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;
constexpr size_t kReceiveChunk = 16 * 1024 + 512;  // one full record and its framing
constexpr int kMaxHandshakeRounds = 64;
constexpr char kAlertRecord = 21;                  // the content type in a TLS 1.2 record header
constexpr DWORD kIgnoreNameMismatch = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h

struct TStoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using TStorePtr = std::unique_ptr<void, TStoreCloser>;

struct TCertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using TCertificatePtr = std::unique_ptr<const CERT_CONTEXT, TCertificateFreer>;

struct TChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using TChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, TChainFreer>;

struct TEngineFreer {
  void operator()(void* engine) const {
    CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(engine));
  }
};
using TEnginePtr = std::unique_ptr<void, TEngineFreer>;

std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string StatusText(long status) {
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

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
  if (!session.HasContext && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
    session.HasContext = true;
  bool sent = true;
  if (out.pvBuffer != nullptr) {
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
      sent = SendBytes(session.Socket, static_cast<const char*>(out.pvBuffer), out.cbBuffer);
    }
    FreeContextBuffer(out.pvBuffer);
  }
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
    SecBuffer in[2] = {{static_cast<ULONG>(Pending(session)), SECBUFFER_TOKEN,
                        session.Received.data() + session.ReceivedPos},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
    status = HandshakeStep(session, &in_desc);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_data = true;
      continue;
    }
    // The server asks for a client certificate: the same input again goes on without one.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      need_data = false;
      continue;
    }
    session.ReceivedPos =
        session.Received.size() - (in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0);
    if (status == SEC_E_OK) return true;
    if (status != SEC_I_CONTINUE_NEEDED) break;
    need_data = Pending(session) == 0;
  }
  reason = "the handshake failed (" + StatusText(status) + ")";
  return false;
}

// Adds every certificate of the PEM text to `store`; false when it holds
// none or one cannot be read.
bool AddPemCertificates(HCERTSTORE store, std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t begin = FindBytes(pem, kBegin, 0); begin != std::string_view::npos;
       begin = FindBytes(pem, kBegin, begin + 1)) {
    const size_t end = FindBytes(pem, kEnd, begin);
    if (end == std::string_view::npos) return false;
    const std::string_view block = pem.substr(begin, end + kEnd.size() - begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
      return false;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          size, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return false;
    }
    ++added;
  }
  return added > 0;
}

// A chain engine whose roots are the Windows Root store and the PEM
// certificates (none when `pem` is empty), or null (with the reason) when
// they cannot be read.
TEnginePtr EngineWithRoots(std::string_view pem, std::string& reason) {
  TStorePtr extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!extra || (!pem.empty() && !AddPemCertificates(extra.get(), pem))) {
    reason = "the CA file holds no readable certificate";
    return nullptr;
  }
  TStorePtr roots(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  TStorePtr system_roots(CertOpenSystemStoreW(0, L"ROOT"));
  if (!roots || !system_roots || !CertAddStoreToCollection(roots.get(), system_roots.get(), 0, 0) ||
      !CertAddStoreToCollection(roots.get(), extra.get(), 0, 0)) {
    reason = "the certificate stores cannot be opened";
    return nullptr;
  }
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size up to the exclusive root fields: the full size of newer
  // headers is refused by older systems (and by wine).
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = roots.get();
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    reason = "no certificate chain engine";
    return nullptr;
  }
  return TEnginePtr(engine);
}

// The policy error for what the chain itself found wrong: wine's SSL policy
// lets a chain pass whose issuer it did not find, where Windows refuses it.
long ChainError(DWORD trust_errors) {
  if (trust_errors == CERT_TRUST_NO_ERROR) return 0;
  if (trust_errors & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
  if (trust_errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (trust_errors & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (trust_errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  return TRUST_E_FAIL;
}

// The same words as the Linux build for the usual refusals.
std::string PolicyReason(long error, const CERT_CHAIN_CONTEXT& chain) {
  switch (error) {
    case CERT_E_UNTRUSTEDROOT:
      return chain.cChain > 0 && chain.rgpChain[0]->cElement == 1 ? "self-signed certificate"
                                                                  : "untrusted root certificate";
    case CERT_E_CHAINING:
      return "issued by an unknown certificate authority";
    case CERT_E_CN_NO_MATCH:
      return "the certificate is for another host name";
    case CERT_E_EXPIRED:
      return "expired certificate";
    case CERT_E_WRONG_USAGE:
      return "the certificate is not for a server";
    default:
      return "the certificate was refused (" + StatusText(error) + ")";
  }
}

// True when the certificate lists the dotted quad `host` among its IP
// addresses (wine's SSL policy compares DNS names only).
bool NamesIpAddress(const CERT_CONTEXT& certificate, const std::string& host) {
  uint8_t address[4];
  DottedQuadToAddress(host, address);
  const CERT_INFO& info = *certificate.pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (extension == nullptr ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool named = false;
  for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
            std::memcmp(entry.IPAddress.pbData, address, 4) == 0;
  }
  LocalFree(names);
  return named;
}

// The client's own check of the server's certificate: Schannel's check is
// turned off (and is no check at all under wine).
bool CheckCertificate(TTlsSession& session, const std::string& host, std::string_view extra_roots_pem,
                      std::string& reason) {
  const CERT_CONTEXT* received = nullptr;
  if (QueryContextAttributesW(&session.Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) != SEC_E_OK ||
      received == nullptr) {
    reason = "the server sent no certificate";
    return false;
  }
  const TCertificatePtr certificate(received);
  const TEnginePtr engine = EngineWithRoots(extra_roots_pem, reason);
  if (!engine) return false;
  LPSTR server_usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_usage;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), certificate.get(), nullptr,
                               certificate->hCertStore, &chain_para, 0, nullptr, &built)) {
    reason = "no certificate chain could be built";
    return false;
  }
  const TChainPtr chain(built);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  ssl_para.pwszServerName = session.Host.data();
  // An address is compared with the certificate's IP addresses below.
  const bool address_host = IsDottedQuad(host);
  if (address_host) ssl_para.fdwChecks = kIgnoreNameMismatch;
  CERT_CHAIN_POLICY_PARA policy_para{};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof policy_status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy_status)) {
    reason = "the certificate could not be checked";
    return false;
  }
  long error = policy_status.dwError != 0 ? static_cast<long>(policy_status.dwError)
                                          : ChainError(chain->TrustStatus.dwErrorStatus);
  if (error == 0 && address_host && !NamesIpAddress(*certificate, host)) error = CERT_E_CN_NO_MATCH;
  if (error == 0) return true;
  reason = PolicyReason(error, *chain);
  return false;
}

bool AcquireCredentials(TTlsSession& session) {
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  wchar_t package[] = UNISP_NAME_W;
  session.HasCredentials =
      AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr,
                                nullptr, &session.Credentials, nullptr) == SEC_E_OK;
  return session.HasCredentials;
}

}  // namespace

TTlsSessionPtr TlsConnect(TSocketHandle socket, const std::string& host, std::string_view extra_roots_pem,
                          TTlsFailure& failure, std::string& reason) {
  TTlsSessionPtr session(new TTlsSession);
  session->Socket = socket;
  session->Host = Wide(host);
  failure = TTlsFailure::Handshake;
  if (!AcquireCredentials(*session)) {
    reason = "no TLS credentials";
    return nullptr;
  }
  const SECURITY_STATUS first = HandshakeStep(*session, nullptr);
  if (first != SEC_I_CONTINUE_NEEDED) {
    reason = "the handshake failed (" + StatusText(first) + ")";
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
  session->Record.resize(session->Sizes.cbHeader + session->Sizes.cbMaximumMessage +
                         session->Sizes.cbTrailer);
  failure = TTlsFailure::None;
  return session;
}

long TlsSendSome(TTlsSession& session, const char* data, size_t size) {
  const SecPkgContext_StreamSizes& sizes = session.Sizes;
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, sizes.cbMaximumMessage);
    char* record = session.Record.data();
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
    if (!SendBytes(session.Socket, record, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      return -1;
    }
    done += piece;
  }
  return static_cast<long>(size);
}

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
    if (Pending(session) == 0) {
      const long got = ReceiveMore(session);
      // A connection that ends without close_notify may have been cut short.
      if (got == 0) WSASetLastError(WSAECONNRESET);
      if (got <= 0) return -1;
    }
    const bool alert = session.Received[session.ReceivedPos] == kAlertRecord;
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(Pending(session)), SECBUFFER_DATA, session.Received.data() + session.ReceivedPos},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&session.Context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      const long got = ReceiveMore(session);
      if (got <= 0) {
        if (got == 0) WSASetLastError(WSAECONNRESET);
        return -1;
      }
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      WSASetLastError(WSAECONNABORTED);
      return -1;
    }
    session.Plain.clear();
    session.PlainPos = 0;
    size_t extra = 0;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA)
        session.Plain.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      if (buffer.BufferType == SECBUFFER_EXTRA) extra = buffer.cbBuffer;
    }
    session.ReceivedPos = session.Received.size() - extra;
    // Windows tells close_notify by its status, wine as an alert record that
    // decrypts to nothing.
    if (status == SEC_I_CONTEXT_EXPIRED || (alert && session.Plain.empty())) session.Closed = true;
    // A new handshake (TLS 1.2 renegotiation, or a TLS 1.3 session ticket on
    // Windows 11) goes back through the handshake with what followed it.
    std::string reason;
    if (status == SEC_I_RENEGOTIATE && !ContinueHandshake(session, false, reason)) {
      WSASetLastError(WSAECONNABORTED);
      return -1;
    }
  }
}

void TlsShutdown(TTlsSession& session) {
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token = {sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc desc = {SECBUFFER_VERSION, 1, &token};
  if (ApplyControlToken(&session.Context, &desc) != SEC_E_OK) return;
  HandshakeStep(session, nullptr);
}
