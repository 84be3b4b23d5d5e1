/*
 * Compares RefusalText with whole expected strings, line breaks included, for refusals with and
 * without a path or a note.
 */
#include "server/compile/refusal.h"

#include <gtest/gtest.h>

namespace {

TEST(RefusalTest, ThePathAndTheNoteGoOnLinesOfTheirOwn) {
  // An empty path still counts as a path and gets its indented line, whereas nullopt adds not even
  // a line break.
  const std::pair<TRefusal, std::string> cases[] = {
      {{TOutcome::ZeroByte, "Argument holds a zero byte", std::nullopt, ""}, "Argument holds a zero byte"},
      {{TOutcome::SourceNotFound, "Source not found: ", "a.pas", ""}, "Source not found: \r\n  a.pas\r\n"},
      {{TOutcome::SourceNotFound, "Source not found: ", "", ""}, "Source not found: \r\n  \r\n"},
      {{TOutcome::NotInProject, "Source not in a project folder: ", "/srv/a.pas", "make one"},
       "Source not in a project folder: \r\n  /srv/a.pas\r\n  make one\r\n"},
  };
  for (const auto& [refusal, text] : cases) EXPECT_EQ(RefusalText(refusal), text) << text;
}

}  // namespace
