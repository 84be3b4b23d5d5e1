// Where kiln looks for kiln.cfg: beside its executable, and on Linux then
// in the user's configuration folder. One file per platform tells which.
#pragma once

#include <string>
#include <string_view>

#include "common/text/text.h"

/// The kiln.cfg paths that kiln tries, in order: ConfigBesideExecutable,
/// then on Linux UserConfigFile of $XDG_CONFIG_HOME and $HOME when that
/// gives one. Windows keeps to the one beside kiln.exe.
TStrArray ConfigFilePaths();

/// kiln.cfg in the folder of the running executable; the name alone
/// (taken in the current folder) when the platform cannot tell that folder.
std::string ConfigBesideExecutable();

/// The kiln.cfg of the user's configuration folder by the XDG rule:
/// `xdg_config_home` + "/kiln/kiln.cfg" when it is an absolute path (one
/// that is not is ignored), else `home` + "/.config/kiln/kiln.cfg" when
/// `home` is not empty; empty when neither serves.
std::string UserConfigFile(std::string_view xdg_config_home, std::string_view home);

/// The line of the usage text that says where kiln.cfg goes.
std::string_view ConfigPlaceLine();
