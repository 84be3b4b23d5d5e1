/*
 * Decides whether a server's certificate is trusted for a host, using the Windows certificate
 * chain engine. CheckServerCertificate builds an engine from the system roots and the caller's PEM
 * roots, lets it build a chain from the certificate, and puts that chain through the SSL policy.
 * Errors recorded in the chain itself and, for a dotted quad, the certificate's IP addresses are
 * looked at after the policy has found nothing wrong. The first error found is turned into words
 * for the caller, and the system handles are released by smart pointers on each way out.
 */
#include "client/http/certificate_check_win32.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "client/http/address.h"
#include "common/text/text.h"

namespace {

constexpr DWORD kIgnoreNameMismatch = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h

struct TStoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using TStorePtr = std::unique_ptr<void, TStoreCloser>;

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

// Adds every certificate of the PEM text to `store`; false when it holds
// none or one cannot be read.
bool AddPemCertificates(HCERTSTORE store, std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  // Text between the blocks is skipped, so a PEM file may carry remarks around its certificates.
  for (size_t begin = FindBytes(pem, kBegin, 0); begin != std::string_view::npos;
       begin = FindBytes(pem, kBegin, begin + 1)) {
    const size_t end = FindBytes(pem, kEnd, begin);
    // A begin marker without its end fails the whole text, so a file that was cut short is not
    // taken in part.
    if (end == std::string_view::npos) return false;
    const std::string_view block = pem.substr(begin, end + kEnd.size() - begin);
    DWORD size = 0;
    // With a null buffer the call only reports how many bytes the decoded block needs.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
      return false;
    }
    std::string der(size, '\0');
    // `size` goes in as the room in `der` and comes back as the bytes written, which is the length
    // handed to the store. With CERT_STORE_ADD_USE_EXISTING a certificate that appears twice is no
    // error.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          size, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return false;
    }
    ++added;
  }
  // Text without a single begin marker falls through the loop and is refused here.
  return added > 0;
}

// A chain engine whose roots are the Windows Root store and the PEM
// certificates (none when `pem` is empty), or null (with the reason) when
// they cannot be read.
TEnginePtr EngineWithRoots(std::string_view pem, std::string& reason) {
  // The memory store is opened even when `pem` is empty; it then joins the collection with nothing
  // in it.
  TStorePtr extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!extra || (!pem.empty() && !AddPemCertificates(extra.get(), pem))) {
    reason = "the CA file holds no readable certificate";
    return nullptr;
  }
  // An engine takes one store of exclusive roots, so a collection presents the system's roots and
  // the extra ones as a single store.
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
  // Exclusive roots replace the engine's default ones. That is why the system's Root store has to
  // be in the collection too: without it only the PEM certificates would count as roots.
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
  // Several bits can be set at once and the first match wins: a chain that is both partial and
  // expired gives CERT_E_CHAINING. Bits without a case of their own end in TRUST_E_FAIL, so no
  // error bit is ever reported as 0.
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
      // A chain of one element ends in the server's own certificate, so that certificate is its
      // own root. A longer chain has a separate root that is not among the trusted ones.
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
      return "the certificate was refused (" + SecurityStatusText(error) + ")";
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
  // CRYPT_DECODE_ALLOC_FLAG makes the system allocate `names`, which this function must then
  // release with LocalFree. The loop below therefore stops through `named` and does not return
  // from inside.
  if (extension == nullptr ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool named = false;
  for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // An IPv6 entry has 16 bytes and is passed over; the length test also keeps memcmp within the
    // entry.
    named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
            std::memcmp(entry.IPAddress.pbData, address, 4) == 0;
  }
  LocalFree(names);
  return named;
}

}  // namespace

std::wstring WideText(const std::string& text) {
  // The length is passed explicitly, so no terminator is counted in `size`. Empty text and a
  // failed conversion both give 0 and so an empty result.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string SecurityStatusText(long status) {
  // "status 0x" and eight digits make 17 characters and a terminator. The cast prints a negative
  // status by its bits, as in "status 0x800B0109".
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

bool CheckServerCertificate(const CERT_CONTEXT& certificate, const std::string& host,
                            std::string_view extra_roots_pem, std::string& reason) {
  std::wstring wide_host = WideText(host);
  const TEnginePtr engine = EngineWithRoots(extra_roots_pem, reason);
  if (!engine) return false;
  LPSTR server_usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  // The chain must allow server authentication; if it does not, the trust status carries
  // CERT_TRUST_IS_NOT_VALID_FOR_USAGE, which ChainError knows.
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_usage;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // The null time means now, and the certificate's own store supplies the intermediates.
  if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), &certificate, nullptr,
                               certificate.hCertStore, &chain_para, 0, nullptr, &built)) {
    reason = "no certificate chain could be built";
    return false;
  }
  // Declared after `engine`, so the chain is freed before the engine that built it.
  const TChainPtr chain(built);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  // The structure only points at the text, so `wide_host` has to live until the policy call is
  // done.
  ssl_para.pwszServerName = wide_host.data();
  // An address is compared with the certificate's IP addresses below.
  const bool address_host = IsDottedQuad(host);
  if (address_host) ssl_para.fdwChecks = kIgnoreNameMismatch;
  CERT_CHAIN_POLICY_PARA policy_para{};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof policy_status;
  // The return value tells only whether the check could run; the verdict is in
  // `policy_status.dwError`.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy_status)) {
    reason = "the certificate could not be checked";
    return false;
  }
  // The policy's verdict comes first, and the chain's own errors count when the policy reports
  // none.
  long error = policy_status.dwError != 0 ? static_cast<long>(policy_status.dwError)
                                          : ChainError(chain->TrustStatus.dwErrorStatus);
  if (error == 0 && address_host && !NamesIpAddress(certificate, host)) error = CERT_E_CN_NO_MATCH;
  if (error == 0) return true;
  reason = PolicyReason(error, *chain);
  return false;
}
