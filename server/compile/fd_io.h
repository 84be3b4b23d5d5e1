// Whole writes and reads on a file descriptor: what a short write or read,
// or one interrupted by a signal, leaves to do is done here once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Writes all of `data` on `fd`, going on after a short or interrupted
/// write; returns how many bytes were written, fewer than all when a write
/// failed or wrote nothing (errno tells why).
size_t WriteAll(int fd, std::string_view data);

/// Reads `fd` to its end, appending to `text`, going on after an
/// interrupted read; false when a read failed (errno tells why), with what
/// came before it in `text`.
bool ReadAll(int fd, std::string& text);

/// The whole of the small file at `path`, or what of it could be read: ""
/// when it cannot be opened. Opened without blocking, so that a FIFO or a
/// device gives only what it holds at once.
std::string ReadSmallFile(const std::string& path);
