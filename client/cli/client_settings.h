// kiln's settings: every KILN_* environment variable is read here, once, in
// main, into one value that the steps of a run take as an argument. A
// variable that is set but empty counts as not set, except KILN_TIMEOUT,
// where any text that is not a number means no limit.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The longest idle read limit that KILN_TIMEOUT sets, in seconds.
inline constexpr int kMaxIdleSeconds = 1000000;

/// Every setting of kiln, in effect for one run.
struct TClientSettings {
  int IdleSeconds = 0;    // KILN_TIMEOUT: seconds of silence before kiln gives up; 0 for no limit
  bool Stream = true;     // KILN_STREAM: "off" asks for the classic answer, all at the end
  std::string NetrcFile;  // KILN_NETRC, else the platform's file (DefaultNetrcPath); "" for none
  std::string CaFile;     // KILN_CA_FILE: a PEM file of roots trusted beside the platform's; "" for none
  std::string Compiler;   // KILN_COMPILER: the compiler that the request names; "" to choose by the file
};

/// The environment that the settings are read from: name and value, in
/// order; the first of a name counts.
using TClientEnvironment = std::vector<std::pair<std::string, std::string>>;

/// The settings that `environment` gives by the rule above; `default_netrc`
/// is the netrc file taken when KILN_NETRC gives none. KILN_TIMEOUT is
/// decimal digits between blanks, at most kMaxIdleSeconds (a larger number
/// counts as that).
TClientSettings ReadClientSettings(const TClientEnvironment& environment, std::string_view default_netrc);

/// The settings of this process: its KILN_* variables and its own netrc
/// file (see DefaultNetrcPath).
TClientSettings ClientSettingsOfProcess();
