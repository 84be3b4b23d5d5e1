#include "client/http/address.h"
#include "socket_system.h"

TSocketFailure LastLookupFailure() {
  // The resolver says why in h_errno; every answer but "try again" means no such host for IPv4.
  return {h_errno == TRY_AGAIN ? TSocketFailureKind::NameServerSilent : TSocketFailureKind::HostNotFound,
          h_errno};
}
