// The CGI environment: the request meta-data that the web server passes in
// environment variables, read as raw bytes each time they are asked for.
#pragma once

#include <string>
#include <string_view>

/// The value of the environment variable `name` (cut to 254 bytes, and at
/// its first "="), exact and case-sensitive; "" when it is not set.
std::string GetEnvVar(std::string_view name);

/// True when GetEnvVar(name) is not empty.
bool EnvVarIsSet(std::string_view name);

// The 36 variables of CgiEnv in table order: entry name, variable name.
#define KILN_CGI_ENV_TABLE(X)                  \
  X(Accept, "HTTP_ACCEPT")                     \
  X(AcceptEncoding, "HTTP_ACCEPT_ENCODING")    \
  X(AcceptLanguage, "HTTP_ACCEPT_LANGUAGE")    \
  X(AuthType, "AUTH_TYPE")                     \
  X(ContentLength, "CONTENT_LENGTH")           \
  X(ContentType, "CONTENT_TYPE")               \
  X(Cookie, "HTTP_COOKIE")                     \
  X(DocumentName, "DOCUMENT_NAME")             \
  X(DocumentRoot, "DOCUMENT_ROOT")             \
  X(DocumentUri, "DOCUMENT_URI")               \
  X(Forwarded, "HTTP_FORWARDED")               \
  X(GatewayInterface, "GATEWAY_INTERFACE")     \
  X(Host, "HTTP_HOST")                         \
  X(IfModifiedSince, "HTTP_IF_MODIFIED_SINCE") \
  X(PathInfo, "PATH_INFO")                     \
  X(PathTranslated, "PATH_TRANSLATED")         \
  X(Pragma, "HTTP_PRAGMA")                     \
  X(QueryString, "QUERY_STRING")               \
  X(Referer, "HTTP_REFERER")                   \
  X(RemoteAddr, "REMOTE_ADDR")                 \
  X(RemoteHost, "REMOTE_HOST")                 \
  X(RemoteIdent, "REMOTE_IDENT")               \
  X(RemotePort, "REMOTE_PORT")                 \
  X(RemoteUser, "REMOTE_USER")                 \
  X(RequestMethod, "REQUEST_METHOD")           \
  X(RequestUri, "REQUEST_URI")                 \
  X(ScriptFilename, "SCRIPT_FILENAME")         \
  X(ScriptName, "SCRIPT_NAME")                 \
  X(ScriptUri, "SCRIPT_URI")                   \
  X(ServerAdmin, "SERVER_ADMIN")               \
  X(ServerName, "SERVER_NAME")                 \
  X(ServerPort, "SERVER_PORT")                 \
  X(ServerProtocol, "SERVER_PROTOCOL")         \
  X(ServerSignature, "SERVER_SIGNATURE")       \
  X(ServerSoftware, "SERVER_SOFTWARE")         \
  X(UserAgent, "HTTP_USER_AGENT")

/// One reader per CGI variable; each call reads the environment again.
struct TCgiEnv {
#define KILN_CGI_ENV_FIELD(entry, variable) std::string (*entry)();
  KILN_CGI_ENV_TABLE(KILN_CGI_ENV_FIELD)
#undef KILN_CGI_ENV_FIELD
};

extern const TCgiEnv CgiEnv;
