/*
 * Checks that TOutputStore returns its bytes complete and in order, with a working spill file and
 * without one.
 */
#include "server/compile/output_store.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputStoreTest, SpillsPastTheBoundAndKeepsOrder) {
  // "0," to "4," fill the 10 bytes; the other pieces go past the bound.
  TOutputStore store(10);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    store.Append(piece);
    expected += piece;
  }
  std::string seen;
  store.ForEachPiece([&seen](std::string_view piece) { seen.append(piece); });
  EXPECT_EQ(seen, expected);
}

TEST(OutputStoreTest, KeepsEverythingWhenNoTemporaryFileCanBeMade) {
  setenv("TMPDIR", "/nonexistent/kiln", 1);
  TOutputStore store(4);
  // "0123" stays within the bound; "456789" and then "abc" go to the tail.
  store.Append("0123456789");
  store.Append("abc");
  unsetenv("TMPDIR");
  std::string seen;
  store.ForEachPiece([&seen](std::string_view piece) { seen.append(piece); });
  EXPECT_EQ(seen, "0123456789abc");
}

}  // namespace
