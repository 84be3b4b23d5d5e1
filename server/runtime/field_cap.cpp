/*
 * Holds variables and files to one common cap and counts refusals.
 */
#include "server/runtime/field_cap.h"

bool RoomForRequestField(TRequestRecord& record) {
  if (record.Vars.size() + record.Files.size() < kMaxRequestFields) return true;
  ++record.DroppedFields;
  return false;
}
