// The CGI runtime's data: name/value lists with their add, update and
// lookup rules, the process-wide lists and flags, the settings and the
// state variables, and the small text operations the runtime shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/multipart.h"

struct TWebVariable {
  std::string name;
  std::string value;

  bool operator==(const TWebVariable&) const = default;
};

/// Entries in insertion order; names may repeat or be empty.
using TWebVariables = std::vector<TWebVariable>;

extern TWebVariables RequestVars;     // query string, then the body's fields
extern TWebVariables SettingVars;     // header_charset, upload_max_size
extern TWebVariables RequestCookies;  // filled when the headers go out
extern TWebVariables HeaderVars;      // response headers, in sending order
extern TWebVariables StateVars;       // HEADERS_SENT, ERRORS
extern TWebUpFiles UploadedFiles;     // file parts of a multipart body
extern bool HeadersSent;
extern bool ShowErrors;
extern bool HaltOnError;

/// True for output_compression, output_buffering, session_life_time and
/// session_path after AsciiLower; no list accepts these names.
bool IsReservedSettingName(std::string_view name);

/// Appends (name, value) unless the name is reserved; true when appended.
bool WebVarAdd(TWebVariables& list, std::string_view name, std::string_view value);

/// Gives every entry whose name matches (exactly, or ignoring ASCII case)
/// the value; true when any matched. Never grows the list; refuses reserved names.
bool WebVarUpdate(TWebVariables& list, std::string_view name, std::string_view value,
                  bool ignore_case);

/// The first setting named `name` ignoring ASCII case, or "".
std::string GetSetting(std::string_view name);

/// Updates every state variable of that name (ignoring case), or appends it.
void SetStateVar(std::string_view name, std::string_view value);

/// The first state variable named exactly `name`, read by TextToInt32; 0
/// when absent or not a number.
int32_t GetStateVarInt(std::string_view name);

/// Empties the lists and sets the two state variables and two settings.
void InitRuntimeState();
/// Releases the lists.
void FreeRuntimeState();

/// Position (from 1) of the first occurrence of `sub` in `text`, 0 when
/// none; an empty `sub` is found at 1.
size_t FindSubstr(std::string_view text, std::string_view sub);

/// `text` with every non-overlapping occurrence of `find` (not empty)
/// replaced, left to right; inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

/// Reads an unsigned 32-bit number: leading blanks, an optional "+", then
/// digits in base 10, or after "$"/"0x"/"0X" base 16, "&" base 8, "%" base 2.
/// Anything else, 256 characters or more, or overflow gives 0.
uint32_t TextToUInt32(std::string_view text);
/// The same forms, also with a leading "-"; outside the int32 range gives 0.
int32_t TextToInt32(std::string_view text);
