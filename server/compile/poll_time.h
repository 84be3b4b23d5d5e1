// poll's timeouts, from moments of the steady clock that the compile's
// deadlines are kept in.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

/// The milliseconds from now to `moment`, rounded up so that a wait reaches
/// it, for poll: never below 0.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point moment) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(moment - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

/// `timeout` for poll (-1: for ever) shortened so that poll returns at `moment`.
inline int ShortenTo(int timeout, std::chrono::steady_clock::time_point moment) {
  const int until = MillisecondsUntil(moment);
  return timeout < 0 ? until : std::min(timeout, until);
}
