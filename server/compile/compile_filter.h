// The system call filter of a confined compile: a classic BPF program, as
// bubblewrap's --seccomp reads it, that refuses what a compiler never needs
// and a program that escapes through it would: sockets of every family
// (the network, and the abstract unix sockets of the host's services),
// io_uring (a second way to make every call, beside the filter), new
// namespaces (unshare, setns, clone with a CLONE_NEW* flag; clone3, whose
// flags a filter cannot see, answers ENOSYS so that the C library falls
// back to clone), bpf, perf_event_open and the kernel's key store. Every
// other call passes; a call of another ABI (32-bit or x32 code) kills
// the process.
#pragma once

#include <string>
#include <string_view>

/// Builds the filter with libseccomp and writes its program to `fd`; false
/// when libseccomp refuses a rule or the write fails. Linked only into the
/// build step that makes the program kilnserv carries, and the benchmark
/// that measures making it per run.
bool WriteCompileFilter(int fd);

/// The filter's program as the build made it, carried by kilnserv.
std::string_view CompileFilterProgram();
