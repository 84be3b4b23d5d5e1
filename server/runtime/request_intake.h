// The request intake: the query string and a form body, url-encoded or
// multipart, turned into RequestVars (and UploadedFiles) once at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/runtime/field_cap.h"

/// Fills up to `capacity` bytes of the body source into `buffer`; 0 at its end.
using TBodySource = std::function<size_t(char* buffer, size_t capacity)>;

/// What the intake takes from the CGI environment.
struct TRequestMeta {
  std::string Method;
  std::string QueryString;
  std::string ContentLength;
  std::string ContentType;
};

/// The state variable in which the intake records how many request fields
/// it dropped past kMaxRequestFields; it is set only when some were, so
/// GetStateVarInt of it is 0 for every request that was kept whole.
inline constexpr std::string_view kFieldsDroppedState = "FIELDS_DROPPED";

/// The request intake: reads REQUEST_METHOD, QUERY_STRING, CONTENT_LENGTH
/// and CONTENT_TYPE from the environment and the body from standard input.
void ReadRequest();

/// Reads standard input to its end and drops what it reads, so that a web
/// server writing the unread rest of a body cannot block on it.
void DiscardUnreadInput();

/// The intake on given meta-data and body source. POST takes the query
/// string, then a body of CONTENT_LENGTH bytes (capped at upload_max_size
/// MiB; missing bytes read as 0x1A) that is decoded when url-encoded or
/// multipart and dropped otherwise; GET takes the query string; any other
/// method (case-sensitive) takes nothing. Fields past kMaxRequestFields
/// are split but not kept, and counted in kFieldsDroppedState.
void IntakeRequest(const TRequestMeta& meta, const TBodySource& body_source);

/// Exactly `length` bytes from `source`, padded with 0x1A when it ends early.
std::string ReadBody(const TBodySource& source, size_t length);

/// Reads QUERY_STRING and passes it to ParseUrlEncoded.
void ParseQueryString();

/// Appends the pairs of a url-encoded text to RequestVars (kFormPairs):
/// names end at "=", values at "&", both decoded; a leading backslash is
/// skipped. Pairs for which RoomForRequestField fails are dropped.
void ParseUrlEncoded(std::string_view text);
