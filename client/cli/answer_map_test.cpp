/*
 * Checks that a compiler message beginning with a bare file name is shown with the mapped folder
 * of the last "Compiling" line for that name, and that other lines get no more than the usual path
 * mapping. Each case holds one whole answer as server lines beside the lines expected on the
 * console. The answer runs through a single mapper, since a later line depends on the folders
 * noted from earlier ones. It is replayed in pieces of many sizes, so the result must not depend
 * on where the input is cut.
 */
#include "client/cli/answer_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The local side comes first, then the server side. The slash at the end is on the server side
// only here and on the local side only in the Windows mapping, so both spellings must join
// correctly.
const TPathMappings kLinuxShare = {{"/home/me/share/proj", "/srv/kiln/src/proj/"}};
const TPathMappings kWindowsShare = {{"Z:\\proj\\", "/srv/kiln/src/proj"}};
const TPathMappings kLinuxRoot = {{"/", "/srv/root/"}};
const TPathMappings kNone;

// Starts at the "(" because that byte, straight after a bare name, triggers the folder lookup.
const std::string kFatal = "(11) Fatal: There were 1 errors compiling module, stopping";

// The first two members are references, so a case must be built from objects that outlive it, such
// as the constants above.
struct TAnswerCase {
  const TPathMappings& Mappings;
  const TPathRules& Rules;
  std::vector<std::string> Lines;
  std::vector<std::string> Shown;
};

// The answer's lines as the mapper shows them when each arrives in pieces of `size` bytes.
std::vector<std::string> MapInPieces(const TAnswerCase& c, size_t size) {
  TAnswerMapper mapper = NewAnswerMapper(c.Mappings, c.Rules);
  std::vector<std::string> shown;
  for (const std::string& line : c.Lines) {
    std::string out;
    for (size_t pos = 0; pos < line.size(); pos += size) {
      MapAnswerPiece(mapper, std::string_view(line).substr(pos, size), out);
    }
    // Without this call a line like "util.pas", which has no "(" to release it, would stay in the
    // held head, and no folder would be noted for the next lines.
    EndAnswerLine(mapper, out);
    shown.push_back(out);
  }
  return shown;
}

TEST(MapAnswer, ABareFileNameGetsTheFolderOfItsLastCompilingLine) {
  // One byte over the limit: the head is released at the 256th byte, before the "(" arrives, so
  // the name stays bare although its folder was noted.
  const std::string long_name(kMaxBareFileName + 1, 'u');
  // The prefix is 19 bytes, which the expected line cuts off with substr(19). With "v.pas" the
  // path has 19 + 4096 + 1 + 5 = 4121 bytes, over 4096, so its folder is not noted.
  const std::string long_folder = "/srv/kiln/src/proj/" + std::string(kMaxCompiledPath, 'd') + "/";
  const TAnswerCase cases[] = {
      // fpc -vb on a program whose unit lies in a folder of its own
      {kLinuxShare,
       kPosixPathRules,
       {"Compiling /srv/kiln/src/proj/main.pas", "Compiling /srv/kiln/src/proj/lib/util.pas",
        "/srv/kiln/src/proj/lib/util.pas(8,8) Error: Incompatible types", "util.pas" + kFatal,
        "main.pas(4,3) Fatal: There were 1 errors compiling module, stopping", "Fatal: Compilation aborted"},
       {"Compiling /home/me/share/proj/main.pas", "Compiling /home/me/share/proj/lib/util.pas",
        "/home/me/share/proj/lib/util.pas(8,8) Error: Incompatible types",
        "/home/me/share/proj/lib/util.pas" + kFatal,
        "/home/me/share/proj/main.pas(4,3) Fatal: There were 1 errors compiling module, stopping",
        "Fatal: Compilation aborted"}},
      {kWindowsShare,
       kWindowsPathRules,
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "util.pas" + kFatal},
       {"Compiling Z:\\proj\\lib\\util.pas", "Z:\\proj\\lib\\util.pas" + kFatal}},
      {kLinuxRoot,
       kPosixPathRules,
       {"Compiling /srv/root/u.pas", "u.pas(1)"},
       {"Compiling /u.pas", "/u.pas(1)"}},
      // the last Compiling line of the name counts
      {kWindowsShare,
       kWindowsPathRules,
       {"Compiling /srv/kiln/src/proj/a/util.pas", "Compiling /srv/kiln/src/proj/b/util.pas", "util.pas(2)"},
       {"Compiling Z:\\proj\\a\\util.pas", "Compiling Z:\\proj\\b\\util.pas", "Z:\\proj\\b\\util.pas(2)"}},
      {kLinuxShare,
       kPosixPathRules,
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "Compiling ./lib/util.pas", "util.pas(2)"},
       {"Compiling /home/me/share/proj/lib/util.pas", "Compiling ./lib/util.pas", "util.pas(2)"}},
      {kLinuxShare,
       kPosixPathRules,
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "Compiling util.pas", "util.pas(2)"},
       {"Compiling /home/me/share/proj/lib/util.pas", "Compiling util.pas", "util.pas(2)"}},
      // left as it is: compiled nowhere, or outside the mappings, or not a bare name at a line's start
      {kLinuxShare,
       kPosixPathRules,
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "other.pas(3) Error: x", "Compiling /usr/src/o.pas",
        "o.pas(1)", "x util.pas(1)", "Fatal: util.pas(1)", "lib/util.pas(1)", "util.pas: 1", "util.pas",
        "util.pasx(1)", "(1) util.pas", " util.pas(1)"},
       {"Compiling /home/me/share/proj/lib/util.pas", "other.pas(3) Error: x", "Compiling /usr/src/o.pas",
        "o.pas(1)", "x util.pas(1)", "Fatal: util.pas(1)", "lib/util.pas(1)", "util.pas: 1", "util.pas",
        "util.pasx(1)", "(1) util.pas", " util.pas(1)"}},
      // only "Compiling " and one blank at a line's start, with a path that ends in a name
      {kLinuxShare,
       kPosixPathRules,
       {"compiling /srv/kiln/src/proj/a.pas", "a.pas(1)", "Compiling  /srv/kiln/src/proj/b.pas", "b.pas(1)",
        "x Compiling /srv/kiln/src/proj/c.pas", "c.pas(1)", "Compiling /srv/kiln/src/proj/", "(1)",
        "Compiling", "Compil(1)"},
       {"compiling /home/me/share/proj/a.pas", "a.pas(1)", "Compiling  /home/me/share/proj/b.pas", "b.pas(1)",
        "x Compiling /home/me/share/proj/c.pas", "c.pas(1)", "Compiling /home/me/share/proj/", "(1)",
        "Compiling", "Compil(1)"}},
      // past the limits: a name longer than a file name, a path longer than PATH_MAX
      {kLinuxShare,
       kPosixPathRules,
       {"Compiling /srv/kiln/src/proj/" + long_name, long_name + "(1)", "Compiling " + long_folder + "v.pas",
        "v.pas(1)"},
       {"Compiling /home/me/share/proj/" + long_name, long_name + "(1)",
        "Compiling /home/me/share/proj/" + long_folder.substr(19) + "v.pas", "v.pas(1)"}},
      // without mappings every byte stays
      {kNone,
       kWindowsPathRules,
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "util.pas" + kFatal},
       {"Compiling /srv/kiln/src/proj/lib/util.pas", "util.pas" + kFatal}},
  };
  for (const TAnswerCase& c : cases) {
    size_t longest = 0;
    for (const std::string& line : c.Lines) longest = std::max(longest, line.size());
    // Steps by one up to 40, then triples: a longest line of 4131 bytes is tried at 1 to 40, 120,
    // 360, 1080 and 3240.
    for (size_t size = 1; size <= longest + 1; size = size < 40 ? size + 1 : size * 3) {
      EXPECT_EQ(MapInPieces(c, size), c.Shown) << c.Lines.back() << " in pieces of " << size;
    }
  }
}

}  // namespace
