/*
 * Runs the whole-transfer helpers against real pipes and a temporary file, covering sizes around
 * the 4096-byte read buffer, a pipe without a reader, an invalid descriptor and a removed file.
 */
#include "server/compile/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "server/compile/unique_fd.h"

namespace {

// Both ends of a fresh pipe.
struct TPipe {
  TUniqueFd Read;
  TUniqueFd Write;
};

TPipe NewPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  return {TUniqueFd(ends[0]), TUniqueFd(ends[1])};
}

TEST(FdIoTest, WhatIsWrittenAllIsReadAllWhateverItsSize) {
  // The larger sizes are far beyond what a pipe holds: the writes are short.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{1} << 20}) {
    TPipe pipe = NewPipe();
    ASSERT_TRUE(pipe.Read.Valid());
    std::string data(size, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is 1,
    // and a lost or repeated block shows.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    size_t written = 0;
    // The writer needs its own thread: with nobody reading, a 1 MiB write would block once the
    // pipe is full.
    std::thread writer([&] {
      written = WriteAll(pipe.Write.Get(), data);
      // Closing the last write end gives ReadAll its end-of-file; otherwise it would wait for
      // ever.
      pipe.Write.Reset();
    });
    std::string read = "before:";
    const bool ended = ReadAll(pipe.Read.Get(), read);
    writer.join();
    EXPECT_TRUE(ended) << size;
    EXPECT_EQ(written, size);
    EXPECT_EQ(read, "before:" + data) << size;
  }
}

TEST(FdIoTest, AWriteNobodyTakesAndAReadOfNothingFail) {
  TPipe pipe = NewPipe();
  ASSERT_TRUE(pipe.Read.Valid());
  pipe.Read.Reset();
  std::signal(SIGPIPE, SIG_IGN);  // the failed write answers EPIPE instead
  EXPECT_EQ(WriteAll(pipe.Write.Get(), "lost"), 0u);
  std::string text;
  EXPECT_FALSE(ReadAll(-1, text));
  EXPECT_EQ(text, "");
}

TEST(FdIoTest, ASmallFileIsReadWholeAndAMissingOneIsEmpty) {
  const std::string path = testing::TempDir() + "/kiln-fd-io-small";
  // Takes three reads through the 4096-byte buffer: 4096, 4096 and 1808 bytes.
  const std::string content(10000, 'x');
  {
    const TUniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(WriteAll(fd.Get(), content), content.size());
  }
  EXPECT_EQ(ReadSmallFile(path), content);
  unlink(path.c_str());
  EXPECT_EQ(ReadSmallFile(path), "");
}

}  // namespace
