// kiln's path mappings: the input up to its first zero byte is kiln.cfg, the
// rest an answer's output lines. The mappings read must write back as they
// read, and the lines must map the same whether they arrive whole or in small
// pieces, and pass unchanged when they hold no server prefix.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/cli/answer_map.h"
#include "client/cli/path_map.h"
#include "fuzz/fuzz_input.h"

namespace {

// The lines of `answer` (each ended by "\n" or the end) as the answer mapper shows them, one
// "\n" after each.
std::string MapAnswer(std::string_view answer, const TPathMappings& mappings, const TPathRules& rules,
                      size_t piece) {
  TAnswerMapper mapper = NewAnswerMapper(mappings, rules);
  std::string out;
  while (!answer.empty()) {
    const std::string_view line = TakeUntil(answer, '\n');
    for (size_t pos = 0; pos < line.size(); pos += piece)
      MapAnswerPiece(mapper, line.substr(pos, piece), out);
    EndAnswerLine(mapper, out);
    out += '\n';
  }
  return out;
}

bool HoldsAServerPrefix(std::string_view line, const TPathMappings& mappings) {
  for (const TPathMapping& mapping : mappings) {
    std::string_view core = mapping.Server;
    while (!core.empty() && core.back() == '/') core.remove_suffix(1);
    if (core.empty() || line.find(core) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string_view config = TakeUntil(line, '\0');
  TPathMappings mappings;
  std::string problem;
  if (!ReadPathMappings(config, mappings, problem)) {
    Check(problem.starts_with("kiln.cfg line "));
    return 0;
  }
  for (const TPathMapping& mapping : mappings) {
    TPathMappings again;
    Check(ReadPathMappings("\n\n" + PathMappingText(mapping), again, problem));
    Check(again.size() == 1 && again[0].Local == mapping.Local && again[0].Server == mapping.Server);
  }
  for (const TPathRules* rules : {&kPosixPathRules, &kWindowsPathRules}) {
    const std::string whole = MapAnswer(line, mappings, *rules, line.size() + 1);
    Check(MapAnswer(line, mappings, *rules, 1) == whole);
    Check(MapAnswer(line, mappings, *rules, 7) == whole);
    if (!HoldsAServerPrefix(line, mappings)) Check(whole == MapAnswer(line, {}, *rules, line.size() + 1));
    MapArgument(line, mappings, *rules);
  }
  return 0;
}
