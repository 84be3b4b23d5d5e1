// The Windows client's own check of a server's certificate, by the
// system's certificate chain engine: Schannel's check is turned off (and
// is no check at all under wine). Only the Schannel session includes this.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

/// True when `certificate` chains (through the certificates in its store,
/// those the server sent) to a trusted root, the Windows Root store or a
/// certificate of the PEM text `extra_roots_pem` (may be empty), is valid
/// for a server and names `host` (a name, or a dotted quad among its IP
/// addresses). Otherwise false, with `reason` in the same words as the
/// Linux build for the usual refusals.
bool CheckServerCertificate(const CERT_CONTEXT& certificate, const std::string& host,
                            std::string_view extra_roots_pem, std::string& reason);

/// `text` (UTF-8) as a wide string for the system's calls.
std::wstring WideText(const std::string& text);

/// A security status as "status 0x" and eight hexadecimal digits.
std::string SecurityStatusText(long status);
