#include "server/runtime/field_cap.h"

#include "server/runtime/runtime_globals.h"

namespace {

size_t DroppedFields = 0;

}  // namespace

bool RoomForRequestField() {
  if (RequestVars.size() + UploadedFiles.size() < kMaxRequestFields) return true;
  ++DroppedFields;
  return false;
}

size_t DroppedRequestFields() { return DroppedFields; }

void ResetDroppedRequestFields() { DroppedFields = 0; }
