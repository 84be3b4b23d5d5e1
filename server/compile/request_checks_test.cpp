/*
 * Turns tables of logins, setting entries and source paths into expected results for the request
 * checks, then drives the whole plan against real files. The early tests work on text alone and
 * touch no file system. The later ones change DOCUMENT_ROOT or AUTH_TYPE, which belong to the
 * whole process, so each sets or clears what it depends on before calling the checks.
 */
#include "server/compile/request_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(RequestChecksTest, ALoginIsUsableInAFolderByItsBytesAndLength) {
  // The zero byte case gives its length of 3 explicitly: built from the bare literal, the string
  // would end at "a", which is usable. "a." passes because only a leading dot is barred.
  const std::pair<std::string, bool> cases[] = {
      {"alice", true},
      {"a@b.c", true},
      {"Bob_2-x", true},
      {"a.", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"../bob", false},
      {".x", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {"a:b", false},
      {"{{DOCROOT}}", false},
  };
  for (const auto& [login, usable] : cases) EXPECT_EQ(LoginUsable(login), usable) << login;
}

TEST(RequestChecksTest, PlaceholdersArePutInInOneWalk) {
  const std::vector<TPlaceholder> both = {{kDocRootPlaceholder, "/var/www"}, {kLoginPlaceholder, "alice"}};
  // In "{{{USER}}}" no name matches at the first brace, so that brace is copied and the match
  // begins at the second, leaving "{alice}".
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/kiln/users/{{USER}}", "/srv/kiln/users/alice"},
      {"{{DOCROOT}}/../users/{{USER}}/src", "/var/www/../users/alice/src"},
      {"/srv/{{USER}}/{{USER}}", "/srv/alice/alice"},
      {"/srv/kiln/src", "/srv/kiln/src"},
      {"{{USER", "{{USER"},
      {"{{{USER}}}", "{alice}"},
      {"{{user}}", "{{user}}"},
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandPlaceholders(text, both), expanded) << text;
  // What is put in is not searched again.
  EXPECT_EQ(ExpandPlaceholders("{{DOCROOT}}/{{USER}}",
                               {{kDocRootPlaceholder, "/{{USER}}"}, {kLoginPlaceholder, "{{DOCROOT}}"}}),
            "/{{USER}}/{{DOCROOT}}");
  // A placeholder not given stays as it is; an empty value takes it out.
  EXPECT_EQ(ExpandPlaceholders("/srv/{{USER}}/{{DOCROOT}}", {{kLoginPlaceholder, ""}}), "/srv//{{DOCROOT}}");
}

TEST(RequestChecksTest, TheLoginsFolderOfAnEntry) {
  // The cut falls at the last "/" before the placeholder, not at the placeholder itself: "user-"
  // is part of each login's folder name, so it goes too. With no "/" before it, the result is ".".
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/kiln/users/{{USER}}", "/srv/kiln/users"},
      {"/srv/kiln/users/{{USER}}/src", "/srv/kiln/users"},
      {"/srv/kiln/user-{{USER}}", "/srv/kiln"},
      {"users/{{USER}}", "users"},
      {"{{USER}}", "."},
  };
  for (const auto& [entry, folder] : cases) {
    EXPECT_TRUE(NamesLogin(entry)) << entry;
    EXPECT_EQ(LoginsFolderOf(entry), folder) << entry;
  }
  EXPECT_FALSE(NamesLogin("/srv/kiln/src"));
}

TEST(RequestChecksTest, WithoutALoginAnEntryThatNamesItNamesNoFolder) {
  setenv("DOCUMENT_ROOT", "/var/www/html", 1);
  TServerSettings settings;
  settings.Sources = {"/srv/shared", "/srv/kiln/users/{{USER}}", "{{DOCROOT}}/../projects", "{{DOCROOT}}"};
  EXPECT_EQ(SourceEntries(settings, "alice"), (TStrArray{"/srv/shared", "/srv/kiln/users/alice",
                                                         "/var/www/html/../projects", "/var/www/html"}));
  // Only the entry naming the login drops out; the others keep their order.
  EXPECT_EQ(SourceEntries(settings, ""),
            (TStrArray{"/srv/shared", "/var/www/html/../projects", "/var/www/html"}));
  settings.Sources = {"/srv/kiln/users/{{USER}}"};
  EXPECT_EQ(SourceEntries(settings, ""), TStrArray{});
  unsetenv("DOCUMENT_ROOT");
  // An entry that is only the document root names nothing without one.
  settings.Sources = {"{{DOCROOT}}", "/srv/kiln/users/{{USER}}"};
  EXPECT_EQ(SourceEntries(settings, "bob"), TStrArray{"/srv/kiln/users/bob"});
}

TEST(RequestChecksTest, ThePlanRefusesBySayingWhatItFound) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path sources = fs::temp_directory_path() / ("kiln_plan_" + std::to_string(getpid()));
  fs::create_directories(sources / "hello");
  for (const fs::path& file : {sources / "loose.pas", sources / "hello" / "hello.pas"})
    std::ofstream(file) << "begin end.";
  // An inherited DOCUMENT_ROOT that holds the temporary folder would bring a refusal for a served
  // folder instead. Without AUTH_TYPE the request has no login, even if REMOTE_USER is set, which
  // the NoLogin case needs.
  unsetenv("DOCUMENT_ROOT");
  unsetenv("AUTH_TYPE");
  TServerSettings settings;
  struct TCase {
    TStrArray Sources;
    std::string Source;
    TOutcome Outcome;
    // The path the refusal names; nullopt where the settings or the login are at fault rather than
    // a file.
    std::optional<std::string> Path;
  };
  const std::string missing = (sources / "hello" / "missing.pas").string();
  const std::string loose = (sources / "loose.pas").string();
  // The same loose.pas meets four refusals as the sources change: with "hello" as the source
  // folder it lies outside, with the parent it lies inside but in no project.
  const TCase cases[] = {
      {{}, loose, TOutcome::NoSources, std::nullopt},
      {{"/srv/kiln/users/{{USER}}"}, loose, TOutcome::NoLogin, std::nullopt},
      {{sources.string()}, missing, TOutcome::SourceNotFound, missing},
      {{(sources / "hello").string()}, loose, TOutcome::OutsideSources, loose},
      {{sources.string()}, loose, TOutcome::NotInProject, loose},
  };
  for (const TCase& c : cases) {
    settings.Sources = c.Sources;
    TSandboxPlan plan;
    const std::optional<TRefusal> refusal = PlanConfinement(settings, "/usr/bin/fpc", {c.Source}, plan);
    // Fatal, because the next lines dereference the refusal.
    ASSERT_TRUE(refusal.has_value()) << c.Source;
    EXPECT_EQ(refusal->Outcome, c.Outcome) << OutcomeWord(refusal->Outcome);
    EXPECT_EQ(refusal->Path, c.Path) << OutcomeWord(refusal->Outcome);
    EXPECT_TRUE(plan.ReadWrite.empty());
  }
  // A file in a project below a source folder is planned, its project read-write.
  settings.Sources = {sources.string()};
  TSandboxPlan plan;
  const std::string hello = (sources / "hello" / "hello.pas").string();
  // Success also needs the temporary folder's file system to be writable and above the free space
  // guard.
  EXPECT_EQ(PlanConfinement(settings, "/usr/bin/fpc", {hello}, plan), std::nullopt);
  ASSERT_EQ(plan.ReadWrite.size(), 1u);
  // The plan holds real paths, so the expected one is made canonical in case the temporary folder
  // is reached through a link.
  EXPECT_EQ(plan.ReadWrite[0].Path, fs::canonical(sources / "hello").string());
  fs::remove_all(sources);
}

}  // namespace
