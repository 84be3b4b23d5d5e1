// A file descriptor that a test holds: closed when the holder goes away, so that a failed
// assertion leaves no socket or lock behind.
#pragma once

#include <unistd.h>

#include <utility>

class TOwnedFd {
 public:
  explicit TOwnedFd(int fd = -1) : fd_(fd) {}
  TOwnedFd(TOwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TOwnedFd& operator=(TOwnedFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~TOwnedFd() {
    if (fd_ >= 0) close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};
