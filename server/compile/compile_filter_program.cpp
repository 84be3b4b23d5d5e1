/*
 * Hands out the compiled-in filter bytes; sizeof gives the length, so zero bytes do not cut it
 * short.
 */
#include "server/compile/compile_filter.h"

std::string_view CompileFilterProgram() {
  static constexpr unsigned char kProgram[] = {
#include "compile_filter_program.inc"
  };
  return {reinterpret_cast<const char*>(kProgram), sizeof kProgram};
}
