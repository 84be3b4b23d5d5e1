// The cap on the request fields that the intake keeps, asked by the
// decoders of url-encoded and multipart bodies alike.
#pragma once

#include <cstddef>

/// The most request fields that the intake keeps: variables of the query
/// string and the body and the parts of a multipart body (uploaded files
/// too), all together. A request needs a handful.
inline constexpr size_t kMaxRequestFields = 10000;

/// True while RequestVars and UploadedFiles together hold fewer than
/// kMaxRequestFields entries; otherwise counts one more dropped field for
/// the intake to record, and returns false.
bool RoomForRequestField();

/// The fields that RoomForRequestField turned away since the count began.
size_t DroppedRequestFields();
/// Begins the count of dropped fields again, at 0.
void ResetDroppedRequestFields();
