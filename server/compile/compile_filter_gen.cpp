// Build step: writes the compile filter's program (see compile_filter.h)
// as the byte list that kilnserv carries, so that no request pays for
// making it.
//
//   compile_filter_gen OUTPUT
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/compile/compile_filter.h"
#include "server/compile/unique_fd.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compile_filter_gen OUTPUT\n");
    return 2;
  }
  const TUniqueFd program(memfd_create("compile-filter", MFD_CLOEXEC));
  if (!program.Valid() || !WriteCompileFilter(program.Get())) {
    std::fprintf(stderr, "compile_filter_gen: libseccomp could not make the filter\n");
    return 1;
  }
  std::string list;
  unsigned char byte;
  for (off_t at = 0; pread(program.Get(), &byte, 1, at) == 1; ++at) list += std::to_string(byte) + ",\n";
  FILE* out = std::fopen(argv[1], "w");
  const bool written = out != nullptr && std::fputs(list.c_str(), out) >= 0;
  if (out == nullptr || std::fclose(out) != 0 || !written || list.empty()) {
    std::fprintf(stderr, "compile_filter_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
