// The cap on the request fields that the intake keeps, asked by the
// decoders of url-encoded and multipart bodies alike.
#pragma once

#include <cstddef>

#include "server/runtime/request_record.h"

/// The most request fields that the intake keeps: variables of the query
/// string and the body and the parts of a multipart body (uploaded files
/// too), all together. A request needs a handful.
inline constexpr size_t kMaxRequestFields = 10000;

/// True while the record's variables and files together are fewer than
/// kMaxRequestFields; otherwise counts one more dropped field in the record
/// and returns false.
bool RoomForRequestField(TRequestRecord& record);
