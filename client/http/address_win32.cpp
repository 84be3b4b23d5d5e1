/*
 * Classifies a failed Windows lookup as name server silent or host not found.
 */
#include "client/http/address.h"
#include "socket_system.h"

TSocketFailure LastLookupFailure() {
  const int code = WSAGetLastError();
  return {code == WSATRY_AGAIN ? TSocketFailureKind::NameServerSilent : TSocketFailureKind::HostNotFound,
          code};
}
