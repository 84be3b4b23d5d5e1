// The access operations on RequestVars, by name and by position, and the
// value filter that they apply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// How the access operations hand out a variable's text: as the intake
/// stored it (level 0), or through the value filter (level 2). A caller may
/// pass any other level; each operation says what that gives.
enum class TFilterLevel : int { AsStored = 0, Filtered = 2 };

/// The value of the first request variable named exactly `name`, or "".
std::string FindRequestVar(std::string_view name);
/// True when a request variable is named exactly `name`.
bool RequestVarExists(std::string_view name);
/// The number of request variables.
size_t RequestVarCount();
/// Name of the variable at `index` (from 0), at `level`; "" for an index
/// out of range or a level other than the two.
std::string RequestVarName(long index, TFilterLevel level);
/// Value of the variable at `index`, with the same rules as RequestVarName.
std::string RequestVarValue(long index, TFilterLevel level);
/// RequestVarEx(name, TFilterLevel::Filtered).
std::string RequestVar(std::string_view name);
/// FindRequestVar(name), filtered at TFilterLevel::Filtered, unchanged at
/// any other level.
std::string RequestVarEx(std::string_view name, TFilterLevel level);

/// At TFilterLevel::Filtered turns / NUL \ | ? $ < > # @ ! % ^ & * = ~ ( )
/// [ ] ; ` " ' into "0" and each non-overlapping "--" into "00"; other
/// levels leave the text unchanged. One pass.
std::string FilterValue(std::string_view text, TFilterLevel level);
