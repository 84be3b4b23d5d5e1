#!/usr/bin/env bash
# Fails, naming each include, when a file includes a header of a layer above its own or of the
# other program. The layers, low to high: common/text, common/wire; then kiln's client/http,
# client/cli, and kilnserv's server/runtime, server/compile. A unit test beside the code may use
# the test support; the tests in tests/ see no product header but the CGI runtime's interface,
# server/runtime/runtime.h; fuzz/ and bench/ may include any. An include that climbs ("../")
# fails anywhere. In server/compile only the request's top writes the page (compile_request.cpp,
# the two answers: answer_kind.cpp, streamed_answer.cpp); a runtime page write anywhere else there
# fails, named, as every check returns its refusal to the top instead. Reads the files git tracks,
# or every C and C++ file below ROOT.
#
#   scripts/check-layers.sh [ROOT]
set -euo pipefail

if [ $# -gt 0 ]; then
  cd "$1"
  mapfile -t files < <(find . -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -printf '%P\n' | sort)
else
  cd "$(dirname "$0")/.."
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || exit 0

failed=0
# Each line of grep's answer is FILE:LINE:#include "PATH" (or <PATH>).
{ grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${files[@]}" || true; } | awk '
  # A layer: the program it belongs to and its height there; common serves both programs.
  BEGIN {
    program["common/text"] = "common"; height["common/text"] = 0
    program["common/wire"] = "common"; height["common/wire"] = 1
    program["client/http"] = "client"; height["client/http"] = 2
    program["client/cli"] = "client"; height["client/cli"] = 3
    program["server/runtime"] = "server"; height["server/runtime"] = 2
    program["server/compile"] = "server"; height["server/compile"] = 3
    interface_for_tests["server/runtime/runtime.h"] = 1
  }
  function layer_of(path, parts) {
    split(path, parts, "/")
    return (parts[1] "/" parts[2]) in program ? parts[1] "/" parts[2] : ""
  }
  function refuse(why) {
    printf "%s:%s: includes %s, %s\n", file, line, header, why
    failed = 1
  }
  {
    file = $0; sub(/:.*/, "", file)
    line = substr($0, length(file) + 2); sub(/:.*/, "", line)
    header = $0; sub(/^[^"<]*["<]/, "", header); sub(/[">].*$/, "", header)
    if (header ~ /(^|\/)\.\.\//) { refuse("a path that climbs out of its folder"); next }
    own = layer_of(file)
    theirs = layer_of(header)
    if (own != "") {
      if (header ~ /^(tests|bench|fuzz)\//) {
        if (!(file ~ /_test\.cpp$/ && header ~ /^tests\/support\//)) refuse("a header of the tests")
      } else if (theirs != "") {
        if (program[theirs] != "common" && program[theirs] != program[own]) {
          refuse("a header of the other program (" theirs ")")
        } else if (height[theirs] > height[own]) {
          refuse("a header of " theirs ", a layer above " own)
        }
      }
    } else if (file ~ /^tests\// && theirs != "" && !(header in interface_for_tests)) {
      refuse("a header inside the product: the tests use its programs and interfaces")
    }
  }
  END { exit failed }
' || failed=1

# The runtime's calls that write the page or its head.
page_write='(^|[^A-Za-z0-9_])(PageWrite|PageWriteLine|RawWrite|SendHeaders)[[:space:]]*\('
page_top='^server/compile/(compile_request|answer_kind|streamed_answer)\.cpp$'
for file in "${files[@]}"; do
  [[ $file == server/compile/* && ! $file =~ $page_top ]] || continue
  while IFS=: read -r line text; do
    [[ $text =~ ^[[:space:]]*(//|\*) ]] && continue
    printf "%s:%s: writes the page, which only the request's top does: return a refusal\n" "$file" "$line"
    failed=1
  done < <(grep -n -E "$page_write" "$file" || true)
done
exit "$failed"
