// Decoding of a multipart/form-data body: plain parts become request
// variables, parts whose first header line mentions "filename" become
// uploaded files held in memory. The decoding is positional: an opening
// delimiter at the very start, CR LF line ends and a closing delimiter
// are relied on; a body without the closing delimiter yields nothing.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "server/runtime/request_record.h"

/// The six fields of one part header line.
using TPartHeaderFields = std::array<std::string, 6>;

/// Decodes `body` with the boundary of `content_type` (as received, not
/// lowered), appending fields to the record's variables (through WebVarAdd,
/// so reserved names are dropped) and files to its files. Parts for which
/// RoomForRequestField of the record fails are dropped.
void ParseMultipart(std::string_view body, std::string_view content_type, TRequestRecord& record);
/// The same decoding into RequestVars and UploadedFiles, under the same cap.
void ParseMultipart(std::string_view body, std::string_view content_type);

/// Everything behind the first "=" of `content_type` (the whole text when
/// there is none), without its first and last byte when it starts with a quote.
std::string GetBoundary(std::string_view content_type);

/// Cuts `body` into its parts at "--boundary" CR LF, up to the first
/// "--boundary--" (no closing mark means no parts), and hands them to
/// `visit` one after another, without holding them. Each part runs from its
/// first header byte up to and including the CR before the next delimiter,
/// and views `body`.
void SplitParts(std::string_view body, std::string_view boundary,
                const std::function<void(std::string_view part)>& visit);

/// The line of `part` that starts at `position` (from 1), without its CR
/// or LF; `position` moves two bytes past that byte, or past the end.
std::string ReadPartLine(std::string_view part, size_t& position);

/// Splits a header line into fields at ":", ";" and "=" outside double
/// quotes; quotes and blanks outside quotes are dropped. Bytes that would
/// fall into a seventh or later field are dropped.
TPartHeaderFields SplitHeaderLine(std::string_view line);
