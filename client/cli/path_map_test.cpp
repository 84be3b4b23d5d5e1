/*
 * Runs the path mapping functions over tables that pair an input with the exact text expected
 * back. The mappings at the top serve several tables, so a share is seen both in arguments going
 * to the server and in output lines coming back. The cases pass the path rules in, so Windows
 * paths are checked on Linux too, and the reverse. The output mapper keeps state between calls:
 * its lines are replayed in pieces of many sizes, and a separate test takes one mapper over
 * several lines. The last tests read mappings from kiln.cfg text and write one back.
 */
#include "client/cli/path_map.h"

#include <gtest/gtest.h>

namespace {

// Only the server prefix ends in a separator here, and only the local one in kWindowsShare, so the
// tables show that a trailing separator on either side makes no difference.
const TPathMappings kLinuxShare = {{"/home/me/share/proj", "/srv/kiln/src/proj/"}};
const TPathMappings kWindowsShare = {{"Z:\\proj\\", "/srv/kiln/src/proj"}};
// Both local prefixes begin "/m/deep/a.pas"; the longer one must win although it stands second.
// The server prefixes do not nest.
const TPathMappings kNested = {{"/m", "/srv"}, {"/m/deep/", "/other"}};
// Without its separator the local prefix is empty, so it matches whatever starts with "/". The
// argument "/" leaves "/" as the rest and becomes "/srv/root" plus "/".
const TPathMappings kLinuxRoot = {{"/", "/srv/root/"}};
// Here the server prefix is the one that becomes empty. "Z:" leaves no rest, so the prefix is used
// as written and gives "/", not an empty argument.
const TPathMappings kWindowsDrive = {{"Z:\\", "/"}};
// Written with "/" and in mixed case: the Windows rules must still match "Z:\share\PROJ". Under
// the POSIX rules a "\" is an ordinary byte of a file name and stays.
const TPathMappings kWindowsSlashes = {{"z:/Share/proj", "/srv/p"}};
const TPathMappings kBothSeparators = {{"/l/", "/s/"}};

// Holds references, so the mappings and rules of a case must outlive the table.
struct TArgumentCase {
  const TPathMappings& Mappings;
  const TPathRules& Rules;
  std::string Argument;
  std::string Sent;
};

// The drive test looks at the first two bytes only: "/srv/a:b.pas" is no drive, and "-FEZ:\out"
// counts because of its "\" alone. A letter outside ASCII, as in the UTF-8 case, begins no drive.
TEST(LooksLikeWindowsPath, DriveLetterAtTheStartOrABackslash) {
  struct TCase {
    std::string Path;
    bool Windows;
  };
  const TCase cases[] = {
      {"Z:\\proj\\hello.pas", true},
      {"z:/proj/hello.pas", true},
      {"C:", true},
      {"c:hello.pas", true},
      {"proj\\hello.pas", true},
      {"\\\\server\\share\\a.pas", true},
      {"/srv/kiln/src/a.pas", false},
      {"hello.pas", false},
      {"", false},
      {"1:/a.pas", false},
      {"-FEZ:\\out", true},
      {"/srv/a:b.pas", false},
      {"Z", false},
      {":\\", true},
      {"\xC3\xA4:/a", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(LooksLikeWindowsPath(c.Path), c.Windows) << c.Path;
}

// For an option, the path is tried after each leading letter in turn: "-FEZ:\proj\out" is first
// tried as "EZ:\proj\out", which matches nothing, then as "Z:\proj\out", which does, and "-FE" is
// put back in front. A digit or a second "-" ends the search before anything is tried.
TEST(MapArgument, Table) {
  const TPathMappings none;
  // The cases "-FE" and "" with kLinuxRoot guard the empty path: its empty local prefix would
  // match one, and "-FE" would turn into "-FE/srv/root".
  const TArgumentCase cases[] = {
      // prefix at the start
      {kLinuxShare, kPosixPathRules, "/home/me/share/proj/hello.pas", "/srv/kiln/src/proj/hello.pas"},
      // the prefix itself: the other prefix without its separator, then the one the path had
      {kLinuxShare, kPosixPathRules, "/home/me/share/proj", "/srv/kiln/src/proj"},
      {kLinuxShare, kPosixPathRules, "/home/me/share/proj/", "/srv/kiln/src/proj/"},
      {kBothSeparators, kPosixPathRules, "/l", "/s"},
      {kBothSeparators, kPosixPathRules, "/l/", "/s/"},
      {kWindowsShare, kWindowsPathRules, "Z:\\proj", "/srv/kiln/src/proj"},
      {kWindowsShare, kWindowsPathRules, "z:/PROJ/", "/srv/kiln/src/proj/"},
      {kWindowsDrive, kWindowsPathRules, "Z:", "/"},
      {kWindowsDrive, kWindowsPathRules, "Z:\\", "/"},
      {kLinuxRoot, kPosixPathRules, "/", "/srv/root/"},
      {kWindowsShare, kWindowsPathRules, "Z:\\proj\\hello.pas", "/srv/kiln/src/proj/hello.pas"},
      {kWindowsShare, kWindowsPathRules, "Z:/proj/sub\\a.pas", "/srv/kiln/src/proj/sub/a.pas"},
      // after an option
      {kLinuxShare, kPosixPathRules, "-FE/home/me/share/proj/out", "-FE/srv/kiln/src/proj/out"},
      {kLinuxShare, kPosixPathRules, "-Fu/home/me/share/proj", "-Fu/srv/kiln/src/proj"},
      {kWindowsShare, kWindowsPathRules, "-FEZ:\\proj\\out", "-FE/srv/kiln/src/proj/out"},
      {kWindowsShare, kWindowsPathRules, "-oZ:\\proj\\hello.exe", "-o/srv/kiln/src/proj/hello.exe"},
      // case: ignored on Windows only
      {kWindowsShare, kWindowsPathRules, "z:\\PROJ\\Sub\\Hello.pas", "/srv/kiln/src/proj/Sub/Hello.pas"},
      {kWindowsShare, kWindowsPathRules, "-Fuz:\\Proj\\units", "-Fu/srv/kiln/src/proj/units"},
      {kLinuxShare, kPosixPathRules, "/home/me/share/PROJ/hello.pas", "/home/me/share/PROJ/hello.pas"},
      // a whole folder name only, the longest prefix first, the root
      {kLinuxShare, kPosixPathRules, "/home/me/share/project/a.pas", "/home/me/share/project/a.pas"},
      {kWindowsShare, kWindowsPathRules, "Z:\\projects\\a.pas", "Z:\\projects\\a.pas"},
      {kNested, kPosixPathRules, "/m/deep/a.pas", "/other/a.pas"},
      {kNested, kPosixPathRules, "/m/a.pas", "/srv/a.pas"},
      {kLinuxRoot, kPosixPathRules, "/a.pas", "/srv/root/a.pas"},
      {kWindowsDrive, kWindowsPathRules, "z:\\tmp\\a.pas", "/tmp/a.pas"},
      {kWindowsSlashes, kWindowsPathRules, "Z:\\share\\PROJ\\a.pas", "/srv/p/a.pas"},
      {kWindowsSlashes, kPosixPathRules, "z:/Share/proj/a\\b.pas", "/srv/p/a\\b.pas"},
      // unchanged: no prefix, not at the start, not after "-" and letters, no mapping
      {kLinuxRoot, kPosixPathRules, "-FE", "-FE"},
      {kLinuxRoot, kPosixPathRules, "", ""},
      {kWindowsShare, kWindowsPathRules, "C:\\proj\\a.pas", "C:\\proj\\a.pas"},
      {kWindowsShare, kWindowsPathRules, "-FuC:\\units\\x", "-FuC:\\units\\x"},
      {kLinuxShare, kPosixPathRules, "hello.pas", "hello.pas"},
      {kLinuxShare, kPosixPathRules, "x/home/me/share/proj/a", "x/home/me/share/proj/a"},
      {kLinuxShare, kPosixPathRules, "--/home/me/share/proj/a", "--/home/me/share/proj/a"},
      {kLinuxShare, kPosixPathRules, "-1/home/me/share/proj/a", "-1/home/me/share/proj/a"},
      {none, kWindowsPathRules, "Z:\\proj\\hello.pas", "Z:\\proj\\hello.pas"},
      {none, kPosixPathRules, "-FE/home/me/share/proj", "-FE/home/me/share/proj"},
  };
  for (const TArgumentCase& c : cases) {
    EXPECT_EQ(MapArgument(c.Argument, c.Mappings, c.Rules), c.Sent) << c.Argument;
  }
}

struct TCurrentFolderCase {
  const TPathMappings& Mappings;
  const TPathRules& Rules;
  std::string Argument;
  std::string Current;
  std::string Taken;
};

// The result is still a local path: case, "/" and ".." stay as written, and only the joining
// separator is added. The mapping merely decides whether the folder counts, so "Z:\project" does
// not, as "Z:\proj" is followed by "e" there.
TEST(InMappedCurrentFolder, Table) {
  // "C:main.pas" appears under both rules: on Windows it names a drive and stays, under the POSIX
  // rules it is a plain relative name and is joined to the folder.
  const TCurrentFolderCase cases[] = {
      // relative, in a folder under a local prefix: taken in that folder
      {kWindowsShare, kWindowsPathRules, "main.pas", "Z:\\proj\\app", "Z:\\proj\\app\\main.pas"},
      {kWindowsShare, kWindowsPathRules, "sub/main.pas", "z:\\PROJ", "z:\\PROJ\\sub/main.pas"},
      {kWindowsShare, kWindowsPathRules, "..\\b\\main.pas", "Z:\\proj\\a", "Z:\\proj\\a\\..\\b\\main.pas"},
      {kWindowsDrive, kWindowsPathRules, "main.pas", "Z:\\", "Z:\\main.pas"},
      {kLinuxShare, kPosixPathRules, "main.pas", "/home/me/share/proj/app",
       "/home/me/share/proj/app/main.pas"},
      {kLinuxRoot, kPosixPathRules, "main.pas", "/", "/main.pas"},
      // unchanged: rooted, on a drive, an option, empty, or a folder under no prefix
      {kWindowsShare, kWindowsPathRules, "\\proj\\main.pas", "Z:\\proj", "\\proj\\main.pas"},
      {kWindowsShare, kWindowsPathRules, "/main.pas", "Z:\\proj", "/main.pas"},
      {kWindowsShare, kWindowsPathRules, "C:main.pas", "Z:\\proj", "C:main.pas"},
      {kWindowsShare, kWindowsPathRules, "-vb", "Z:\\proj", "-vb"},
      {kWindowsShare, kWindowsPathRules, "", "Z:\\proj", ""},
      {kWindowsShare, kWindowsPathRules, "main.pas", "Z:\\project", "main.pas"},
      {kWindowsShare, kWindowsPathRules, "main.pas", "", "main.pas"},
      {kLinuxShare, kPosixPathRules, "C:main.pas", "/home/me/share/proj", "/home/me/share/proj/C:main.pas"},
      {kLinuxShare, kPosixPathRules, "main.pas", "/home/me", "main.pas"},
  };
  for (const TCurrentFolderCase& c : cases) {
    EXPECT_EQ(InMappedCurrentFolder(c.Argument, c.Current, c.Mappings, c.Rules), c.Taken)
        << c.Argument << " in " << c.Current;
  }
}

struct TLineCase {
  const TPathMappings& Mappings;
  const TPathRules& Rules;
  std::string Line;
  std::string Shown;
};

// The line as the mapper shows it when it arrives in pieces of `size` bytes.
std::string MapInPieces(const TLineCase& c, size_t size) {
  TOutputMapper mapper = NewOutputMapper(c.Mappings, c.Rules);
  std::string out;
  // A `size` of 0 would never advance, so callers start at 1. The last piece may be shorter, since
  // substr stops at the end of the line.
  for (size_t pos = 0; pos < c.Line.size(); pos += size) {
    MapOutputPiece(mapper, std::string_view(c.Line).substr(pos, size), out);
  }
  // Needed for the result, not just for cleanup: in "Linking /srv/kiln/src/proj" the whole path is
  // still held when the bytes run out, as it could yet go on to "/srv/kiln/src/project". Only the
  // line's end settles that it is the prefix itself.
  EndOutputLine(mapper, out);
  return out;
}

// A cut may fall inside a prefix, between "." and "/", or right after a separator, and must not
// change what is shown. In "/srv/kiln/src/proj/./units" under kWindowsShare, the first 18 bytes
// are held, the next "/" releases them as "Z:\proj" and is written as "\", the "." is held, and
// the "/" after it drops both.
TEST(MapOutputLine, TableInPiecesOfEverySize) {
  const TPathMappings none;
  // Follows a mapped path directly: its "(" ends the path, and its blanks, colons and quotes open
  // new path starts where nothing may be mapped.
  const std::string error = "(5,12) Error: Incompatible types: got \"Constant String\" expected \"SmallInt\"";
  // With kWindowsDrive the server prefix is empty once its separator is gone, so only words that
  // start with "/" may be mapped. "Error" and "1/2" must pass, and the gap between ":" and the
  // blank, where no byte is held, must not gain a "Z:". In "(9)/srv" the ")" starts no path, so
  // the prefix after it stays.
  const TLineCase cases[] = {
      // prefix at the start
      {kLinuxShare, kPosixPathRules, "/srv/kiln/src/proj/hello.pas" + error,
       "/home/me/share/proj/hello.pas" + error},
      {kWindowsShare, kWindowsPathRules, "/srv/kiln/src/proj/sub/hello.pas" + error,
       "Z:\\proj\\sub\\hello.pas" + error},
      // in the middle of a line, after each byte a path may follow, twice in a line
      {kLinuxShare, kPosixPathRules, "Compiling /srv/kiln/src/proj/hello.pas",
       "Compiling /home/me/share/proj/hello.pas"},
      {kWindowsShare, kWindowsPathRules, "Linking /srv/kiln/src/proj/bin/hello",
       "Linking Z:\\proj\\bin\\hello"},
      {kWindowsShare, kWindowsPathRules, "Fatal: can't find \"/srv/kiln/src/proj/a b.pas\"/x",
       "Fatal: can't find \"Z:\\proj\\a b.pas\"/x"},
      {kWindowsShare, kWindowsPathRules, "(/srv/kiln/src/proj/a:'/srv/kiln/src/proj/b'\t/srv/kiln/src/proj/c",
       "(Z:\\proj\\a:'Z:\\proj\\b'\tZ:\\proj\\c"},
      {kLinuxShare, kPosixPathRules, "(9)/srv/kiln/src/proj/a", "(9)/srv/kiln/src/proj/a"},
      {kLinuxShare, kPosixPathRules, "Linking /srv/kiln/src/proj", "Linking /home/me/share/proj"},
      {kWindowsShare, kWindowsPathRules, "Linking /srv/kiln/src/proj", "Linking Z:\\proj"},
      {kWindowsShare, kWindowsPathRules, "in /srv/kiln/src/proj/ x", "in Z:\\proj\\ x"},
      {kBothSeparators, kPosixPathRules, "/s:/s/", "/l:/l/"},
      {kLinuxRoot, kPosixPathRules, "/srv/root /srv/root/", "/ /"},
      {kNested, kPosixPathRules, "/other/a /srv/b /srv/c/d /srvx", "/m/deep/a /m/b /m/c/d /srvx"},
      {kWindowsDrive, kWindowsPathRules, "Error: /usr/bin/ld: 1/2", "Error: Z:\\usr\\bin\\ld: 1/2"},
      // lazbuild's "./" inside a mapped path is dropped, its message ids stay; other dots stay
      {kLinuxShare, kPosixPathRules,
       "/srv/kiln/src/proj/./units/u1.pas(15,21) Error: (5000) Identifier not found \"Undefined\"",
       "/home/me/share/proj/units/u1.pas(15,21) Error: (5000) Identifier not found \"Undefined\""},
      {kWindowsShare, kWindowsPathRules, "/srv/kiln/src/proj/./units/./u1.pas(15,21) Error: (5000) x",
       "Z:\\proj\\units\\u1.pas(15,21) Error: (5000) x"},
      {kWindowsShare, kWindowsPathRules, "/srv/kiln/src/proj/../a/.b/..c/x./. /srv/kiln/src/proj/.",
       "Z:\\proj\\..\\a\\.b\\..c\\x.\\. Z:\\proj\\."},
      {kLinuxShare, kPosixPathRules, "/srv/kiln/src/proj/.(1) ./x/./y", "/home/me/share/proj/.(1) ./x/./y"},
      // no mapping: not a whole folder name, not at a path start, cut short, case, nothing configured
      {kLinuxShare, kPosixPathRules, "/srv/kiln/src/project/a.pas(1,1) Note",
       "/srv/kiln/src/project/a.pas(1,1) Note"},
      {kLinuxShare, kPosixPathRules, "x/srv/kiln/src/proj/a b=/srv/kiln/src/proj/c",
       "x/srv/kiln/src/proj/a b=/srv/kiln/src/proj/c"},
      {kWindowsShare, kWindowsPathRules, "Error: a/b /usr/lib/x.o: /srv/kiln/src/pro",
       "Error: a/b /usr/lib/x.o: /srv/kiln/src/pro"},
      {kWindowsShare, kWindowsPathRules, "/SRV/kiln/src/proj/a", "/SRV/kiln/src/proj/a"},
      {kLinuxShare, kPosixPathRules, "", ""},
      {none, kWindowsPathRules, "/srv/kiln/src/proj/hello.pas" + error,
       "/srv/kiln/src/proj/hello.pas" + error},
  };
  for (const TLineCase& c : cases) {
    // Runs one past the line's length, so that an empty line is tried once as well; for other
    // lines the last two sizes both give the whole line in one piece.
    for (size_t size = 1; size <= c.Line.size() + 1; ++size) {
      EXPECT_EQ(MapInPieces(c, size), c.Shown) << c.Line << " in pieces of " << size;
    }
  }
}

// One mapper takes four lines, each leaving behind state that the next must not see.
TEST(MapOutputLine, EachLineStartsAfresh) {
  TOutputMapper mapper = NewOutputMapper(kWindowsShare, kWindowsPathRules);
  std::string out;
  // The line ends inside a mapped path. If that state stayed, the next line would not have its
  // prefix looked up, and its "/" would merely turn into "\".
  MapOutputPiece(mapper, "x /srv/kiln/src/proj/a", out);
  EndOutputLine(mapper, out);
  MapOutputPiece(mapper, "/srv/kiln/src/proj/b/c", out);
  EndOutputLine(mapper, out);
  // These 16 bytes are a cut-off prefix: they are held until the line ends, then shown unchanged.
  // "oj/d" on the next line must not complete them.
  MapOutputPiece(mapper, "/srv/kiln/src/pr", out);
  EndOutputLine(mapper, out);
  MapOutputPiece(mapper, "oj/d", out);
  EndOutputLine(mapper, out);
  // The lines run together because the mapper writes no line ends; the last two only look like one
  // server path.
  EXPECT_EQ(out, "x Z:\\proj\\aZ:\\proj\\b\\c/srv/kiln/src/proj/d");
}

// An empty Problem means the text must be accepted; Mappings is compared only then.
struct TConfigCase {
  std::string Config;
  TPathMappings Mappings;
  std::string Problem;
};

TEST(ReadPathMappings, Table) {
  const std::string syntax =
      ". A path mapping reads \"LOCAL\" = \"SERVER\", a quote inside a path written twice.";
  const TConfigCase cases[] = {
      {"host\n/path\n", {}, ""},
      {"host\n/path", {}, ""},
      {"\"x\n\"y\n", {}, ""},  // the first two lines are the target, whatever they hold
      {"h\r\np\r\n\"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"\r\n", {{"Z:\\proj\\", "/srv/kiln/src/proj/"}}, ""},
      {"h\np\n \t\"C:\\my a=b\"\t=\"/srv/a = b\"  \n", {{"C:\\my a=b", "/srv/a = b"}}, ""},
      {"h\np\n\"/x\"\"y\"\"\"=\"/s\"\n", {{"/x\"y\"", "/s"}}, ""},
      {"h\np\n# comment\n\n   \n\t# \"a\" = \"b\"\n\"/a\" = \"/b\"\n\"/c\" = \"/d\"",
       {{"/a", "/b"}, {"/c", "/d"}},
       ""},
      {"h\np\n\"/a\" = \"/b\"\n\x1a"
       "rest",
       {{"/a", "/b"}},
       ""},
      // notes: any line whose first non-blank byte is not a quote
      {"h\np\nthe build server, see \"docs\"\n\"/a\" = \"/b\"\n  'x' = \"y\"\n=\n", {{"/a", "/b"}}, ""},
      {"h\np\n\"ignored\n", {}, "kiln.cfg line 3: the local path has no closing quote" + syntax},
      {"h\np\n\"/a\" \"/b\"", {}, "kiln.cfg line 3: \"=\" must follow the local path" + syntax},
      {"h\np\n\"/a\" = /b", {}, "kiln.cfg line 3: the server path must start with a quote" + syntax},
      {"h\np\n\"/a\" = \"/b", {}, "kiln.cfg line 3: the server path has no closing quote" + syntax},
      {"h\np\n\"/a = \"/b\"", {}, "kiln.cfg line 3: \"=\" must follow the local path" + syntax},
      {"h\np\n\"\" = \"/b\"", {}, "kiln.cfg line 3: the local path is empty" + syntax},
      {"h\np\n\"/a\" = \"\"", {}, "kiln.cfg line 3: the server path is empty" + syntax},
      {"h\np\n\"/a\" = \"/b\" # note", {}, "kiln.cfg line 3: nothing may follow the server path" + syntax},
      {"h\np\n\"/a\" = \"/b\"\r\n\n\"/c\" = \"/d\"\r\"/e\"=",
       {},
       "kiln.cfg line 6: the server path must start with a quote" + syntax},
  };
  for (const TConfigCase& c : cases) {
    TPathMappings mappings;
    std::string problem;
    EXPECT_EQ(ReadPathMappings(c.Config, mappings, problem), c.Problem.empty()) << c.Config;
    EXPECT_EQ(problem, c.Problem) << c.Config;
    // Mappings read before the bad line stay in the vector, two of them in the last case, so what
    // it holds after a failure is not compared.
    if (!c.Problem.empty()) continue;
    // Stops here on a wrong count, as the loop indexes both vectors by the same number.
    ASSERT_EQ(mappings.size(), c.Mappings.size()) << c.Config;
    for (size_t i = 0; i < mappings.size(); ++i) {
      EXPECT_EQ(mappings[i].Local, c.Mappings[i].Local) << c.Config;
      EXPECT_EQ(mappings[i].Server, c.Mappings[i].Server) << c.Config;
    }
  }
}

// The local path holds a quote and a "=", the bytes that could be taken for the line's own syntax:
// the quotes must come back single, and the "=" must not split the line.
TEST(PathMappingText, WritesWhatReadsBack) {
  const TPathMapping mapping = {"C:\\a \"b\"=c", "/srv/x"};
  const std::string text = PathMappingText(mapping);
  EXPECT_EQ(text, "\"C:\\a \"\"b\"\"=c\" = \"/srv/x\"");
  TPathMappings read;
  std::string problem;
  ASSERT_TRUE(ReadPathMappings("h\np\n" + text, read, problem)) << problem;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Local, mapping.Local);
  EXPECT_EQ(read[0].Server, mapping.Server);
}

}  // namespace
