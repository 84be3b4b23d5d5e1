// The request intake: the query string and a form body, url-encoded or
// multipart, turned into a request record, which the runtime's start-up
// moves into RequestVars (and UploadedFiles) once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/runtime/field_cap.h"
#include "server/runtime/request_record.h"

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

/// The request intake of the CGI program: ReadRequestFrom on REQUEST_METHOD,
/// QUERY_STRING, CONTENT_LENGTH and CONTENT_TYPE of the environment and the
/// body on standard input.
void ReadRequest();

/// IntakeRequest with the body cap of the upload_max_size setting into a
/// record, then KeepRequest of it: the one step at start-up that fills the
/// runtime's request globals.
void ReadRequestFrom(const TRequestMeta& meta, const TBodySource& body_source);

/// Reads standard input to its end and drops what it reads, so that a web
/// server writing the unread rest of a body cannot block on it.
void DiscardUnreadInput();

/// The intake on given meta-data and body source, appending to `record`
/// and reading or writing no global. POST takes the query string, then a
/// body of CONTENT_LENGTH bytes (at most `body_cap`; missing bytes read as
/// 0x1A) that is decoded when url-encoded or multipart and dropped
/// otherwise; GET takes the query string; any other method (case-sensitive)
/// takes nothing. Fields past kMaxRequestFields are split but not kept, and
/// counted in the record.
void IntakeRequest(const TRequestMeta& meta, uint32_t body_cap, const TBodySource& body_source,
                   TRequestRecord& record);

/// The body cap in bytes of the upload_max_size setting's text: its
/// mebibytes, shifted in 32 bits as the setting always was.
uint32_t UploadCapBytes(std::string_view upload_max_size);

/// Fills RequestVars and UploadedFiles with the record's fields and files,
/// in place of what they held, and sets kFieldsDroppedState when the
/// record dropped some.
void KeepRequest(TRequestRecord&& record);

/// Exactly `length` bytes from `source`, padded with 0x1A when it ends early.
std::string ReadBody(const TBodySource& source, size_t length);

/// Reads QUERY_STRING and passes it to ParseUrlEncoded.
void ParseQueryString();

/// Appends the pairs of a url-encoded text to the record's variables
/// (kFormPairs): names end at "=", values at "&", both decoded; a leading
/// backslash is skipped. Pairs for which RoomForRequestField of the record
/// fails are dropped.
void ParseUrlEncoded(std::string_view text, TRequestRecord& record);
/// The same splitting into RequestVars, under the same cap.
void ParseUrlEncoded(std::string_view text);
