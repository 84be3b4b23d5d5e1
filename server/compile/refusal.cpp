/*
 * Joins a refusal's parts with CR LF breaks; without a path, the note is dropped.
 */
#include "server/compile/refusal.h"

std::string RefusalText(const TRefusal& refusal) {
  if (!refusal.Path) return refusal.Text;
  const std::string note_line = refusal.Note.empty() ? "" : "  " + refusal.Note + "\r\n";
  return refusal.Text + "\r\n  " + *refusal.Path + "\r\n" + note_line;
}
