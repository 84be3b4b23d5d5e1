/*
 * Checks the parts of the setup check that work on plain values: configuration text, a command
 * line, a list of findings and a folder path. The configuration and command-line tests each run a
 * table of inputs through one function, while the LCL test builds a temporary folder, so none of
 * them needs a web server or Lazarus installed.
 */
#include "server/compile/setup_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

TEST(SetupCheckTest, ServedFoldersOfEachWebServersConfiguration) {
  // In the AliasMatch case the path is cut back to the last slash before the first "$": "/srv/x$1"
  // gives "/srv/", and "$1/y" gives nothing, as no folder stands before its "$".
  const std::pair<std::string, TStrArray> cases[] = {
      {"<VirtualHost *:80>\n\tDocumentRoot /var/www/site\n  Alias /docs/ \"/srv/docs/\"\n"
       "ScriptAlias /cgi-bin/kiln/ /usr/lib/cgi-bin/kiln/\n</VirtualHost>\n",
       {"/var/www/site", "/srv/docs/", "/usr/lib/cgi-bin/kiln/"}},
      {"server {\n  root /usr/share/nginx/html;\n  location /files/ {\n    alias /srv/files/;\n  }\n}\n",
       {"/usr/share/nginx/html", "/srv/files/"}},
      {"server.document-root = \"/var/www/light\"\nserver.port = 80\n", {"/var/www/light"}},
      {"AliasMatch \"^/docs/(.*)\\.html$\" \"/srv/docs/$1.html\"\n"
       "ScriptAliasMatch ^/cgi-bin/(k.*) /usr/lib/kilnserv/$1\n"
       "AliasMatch ^/x/(.*) /srv/x$1\nAliasMatch ^/y $1/y\n",
       {"/srv/docs/", "/usr/lib/kilnserv/", "/srv/"}},
      {"alias.url = ( \"/docs/\" => \"/srv/docs/\" )\n"
       "$HTTP[\"url\"] =~ \"^/k\" {\n  alias.url += (\"/k/kilnserv\" => \"/usr/lib/kilnserv/kilnserv\",\n"
       "    \"/www/\" =>\n      \"/srv/www/\")\n}\n# alias.url = (\"/old/\" => \"/srv/old/\")\n",
       {"/srv/docs/", "/usr/lib/kilnserv/kilnserv", "/srv/www/"}},
      // Comments, relative paths and other directives name no folder.
      {"# DocumentRoot /srv/old\n  #root /srv/older;\nroot html;\nAlias /x\nDocumentRootX /srv/no\n", {}},
  };
  for (const auto& [text, folders] : cases) EXPECT_EQ(ServedFoldersIn(text), folders) << text;
}

TEST(SetupCheckTest, FindingsAreOkWarningsOrFailuresWithTheirFix) {
  // The braces fill Ok, What, Fix and Warning in that order. A finding with Ok and Warning both
  // true prints as "warn" and keeps its fix line.
  EXPECT_EQ(
      FindingsText({{true, "runtime folder /run/kilnserv is safe", ""},
                    {false, "compile log /var/log/kilnserv/compile.log cannot be written", "install -d it"},
                    {true, "fcgiwrap runs one at a time", "give it -c", true}}),
      "ok   runtime folder /run/kilnserv is safe\n"
      "FAIL compile log /var/log/kilnserv/compile.log cannot be written\n"
      "     fix: install -d it\n"
      "warn fcgiwrap runs one at a time\n"
      "     fix: give it -c\n");
}

TEST(SetupCheckTest, LazarusUnitsAreThereOrTheirPackageIsNamed) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/kiln_lazarus_XXXXXX";
  const std::string base = mkdtemp(pattern);
  const TCheckFinding missing = LazarusUnitsFinding(base);
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.What, "Lazarus's LCL units " + base + "/lcl/units are missing: lazbuild stops at once");
  EXPECT_EQ(missing.Fix, "apt install --no-install-recommends lcl-units-2.2");
  // An empty units folder is enough to turn the finding to ok.
  std::filesystem::create_directories(base + "/lcl/units");
  const TCheckFinding there = LazarusUnitsFinding(base);
  EXPECT_TRUE(there.Ok);
  EXPECT_EQ(there.What, "Lazarus's LCL units " + base + "/lcl/units are there");
  EXPECT_EQ(there.Fix, "");
  // Reached even after a failed EXPECT, which doesn't end the test.
  std::filesystem::remove_all(base);
}

TEST(SetupCheckTest, FcgiwrapsChildrenFromItsCommandLine) {
  // With "-c 4 -c 1" the later number wins, giving 1.
  const std::pair<TStrArray, int> cases[] = {
      {{"/usr/sbin/fcgiwrap", "-f"}, 1},
      {{"/usr/sbin/fcgiwrap", "-c", "24", "-f"}, 24},
      {{"/usr/sbin/fcgiwrap", "-c8", "-s", "unix:/run/x.socket"}, 8},
      {{"/usr/sbin/fcgiwrap", "-c", "4", "-c", "1"}, 1},
      {{"/usr/sbin/fcgiwrap", "-c", "many"}, 1},
      {{"/usr/sbin/fcgiwrap", "-c"}, 1},
      {{"/usr/sbin/fcgiwrap", "-s", "-c"}, 1},
  };
  // The label is the last argument, so every case needs at least one.
  for (const auto& [argv, children] : cases) EXPECT_EQ(FcgiwrapChildren(argv), children) << argv.back();
}

}  // namespace
