/*
 * Builds the body of the compile request as one string of "name=value" pairs joined by "&".
 * CompileFormBody puts the parts in order, and arguments and compiler path pass through UrlEncode,
 * so a "&" or "=" inside them cannot end a field early. The token comes from NewStreamToken and is
 * handed in by the caller.
 */
#include "client/cli/request_form.h"

#include "client/cli/random_bytes.h"
#include "common/wire/compile_form.h"

namespace {

// One "name=value" pair of the form; `value` is already encoded.
std::string Field(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char byte : text) {
    // A plain char may be signed: without the cast, bytes from 0x80 up could give a negative index
    // into kHex. As unsigned, 0xE4 splits into 14 and 4 and becomes "%E4".
    const auto c = static_cast<unsigned char>(byte);
    if (IsUnreserved(c)) {
      encoded += byte;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string BuildParamFields(const TStrArray& compiler_args) {
  std::string fields;
  for (size_t i = 0; i < compiler_args.size(); ++i) {
    // Each field brings its own trailing "&", so the compiler path can follow directly, even when
    // there are no arguments.
    fields += Field(std::string(kParamFieldPrefix) + IntToText(static_cast<int32_t>(i)),
                    UrlEncode(compiler_args[i])) +
              "&";
  }
  return fields;
}

std::string NewStreamToken() {
  // Each byte yields two digits, hence half as many bytes as digits.
  unsigned char bytes[kStreamTokenMinDigits / 2];
  if (!RandomBytes(bytes, sizeof bytes)) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

std::string CompileFormBody(const TStrArray& compiler_args, std::string_view compiler_program,
                            std::string_view token) {
  std::string body = BuildParamFields(compiler_args);
  body +=
      Field(kCompilerPathField, UrlEncode(compiler_program)) + "&" + Field(kCommandField, kCompileCommand);
  // The token is appended without encoding, which suits the hexadecimal digits of NewStreamToken;
  // a token from elsewhere must hold no reserved characters.
  if (!token.empty()) body.append("&").append(kStreamTokenField).append("=").append(token);
  return body;
}
