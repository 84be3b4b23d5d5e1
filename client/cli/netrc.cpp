/*
 * Finds a host's login in the text of a netrc file and encodes it for HTTP basic authorization.
 * TTokenReader cuts the text into tokens from front to back, and NetrcLogin follows them, noting
 * whether the current entry is the host's. A "default" entry ends the one before it and supplies
 * no login itself.
 */
#include "client/cli/netrc.h"

#include "common/text/text.h"

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the tokens of a netrc text from the front.
struct TTokenReader {
  // A view only: the text must outlive the reader.
  std::string_view Text;
  size_t Pos = 0;

  // A '#' opens a comment only where a token would start: ab#c stays one token, while a value that
  // begins with '#' needs quotes.
  void SkipSeparatorsAndComments() {
    while (Pos < Text.size()) {
      if (IsSeparator(Text[Pos])) {
        ++Pos;
      } else if (Text[Pos] == '#') {
        while (Pos < Text.size() && Text[Pos] != '\n') ++Pos;
      } else {
        return;
      }
    }
  }

  // The next token, or nothing at the end of the text.
  std::optional<std::string> Next() {
    SkipSeparatorsAndComments();
    if (Pos >= Text.size()) return std::nullopt;
    std::string token;
    if (Text[Pos] != '"') {
      while (Pos < Text.size() && !IsSeparator(Text[Pos])) token += Text[Pos++];
      return token;
    }
    // A quoted token may hold separators or be empty; "" gives an empty string, which differs from
    // the nothing that marks the end.
    for (++Pos; Pos < Text.size() && Text[Pos] != '"'; ++Pos) {
      if (Text[Pos] == '\\' && Pos + 1 < Text.size()) {
        const char escaped = Text[++Pos];
        // Other escaped characters stand for themselves, so \" puts a quote into the token without
        // ending it.
        token += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      } else {
        token += Text[Pos];
      }
    }
    // After an unclosed quote Pos ends one beyond Text.size(), so checks for the end must compare
    // with < or >=, not ==.
    ++Pos;  // the closing quote
    return token;
  }

  // Skips a macro definition: the rest of its line, then every line up to
  // the next empty one.
  void SkipMacro() {
    const size_t name_line_end = Text.find('\n', Pos);
    Pos = name_line_end == std::string_view::npos ? Text.size() : name_line_end + 1;
    while (Pos < Text.size()) {
      const size_t line_end = Text.find('\n', Pos);
      if (line_end == std::string_view::npos) {
        Pos = Text.size();
        return;
      }
      const bool empty_line = line_end == Pos || (line_end == Pos + 1 && Text[Pos] == '\r');
      Pos = line_end + 1;
      if (empty_line) return;
    }
  }
};

}  // namespace

std::optional<TNetrcLogin> NetrcLogin(std::string_view text, std::string_view host) {
  TTokenReader reader{text};
  bool in_entry = false;
  std::optional<TNetrcLogin> found;
  while (std::optional<std::string> token = reader.Next()) {
    if (*token == "machine" || *token == "default") {
      // An entry with neither login nor password leaves `found` empty, so a later entry for the
      // host can still serve.
      if (found) break;  // the first entry of the host counts
      in_entry = false;
      if (*token == "machine") {
        const std::optional<std::string> name = reader.Next();
        in_entry = name && EqualsIgnoringAsciiCase(*name, host);
      }
    } else if (*token == "login" || *token == "password" || *token == "account") {
      // The value is read even in another host's entry; otherwise a password spelled "machine"
      // would be taken for a keyword.
      const std::optional<std::string> value = reader.Next();
      if (!in_entry || !value || *token == "account") continue;
      if (!found) found.emplace();
      (*token == "login" ? found->Login : found->Password) = *value;
    } else if (*token == "macdef") {
      // A macro's body may contain words such as "machine" or "login", so it is skipped by lines
      // and not read as tokens.
      reader.Next();
      reader.SkipMacro();
    }
  }
  // A password without a login name gives nothing; a login name without a password is returned
  // with Password empty.
  return found && !found->Login.empty() ? found : std::nullopt;
}

std::string BasicAuthorization(const TNetrcLogin& login) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = login.Login + ":" + login.Password;
  std::string encoded = "Basic ";
  // Each started group of 3 bytes becomes 4 characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  encoded.reserve(encoded.size() + (plain.size() + 2) / 3 * 4);
  for (size_t i = 0; i < plain.size(); i += 3) {
    const size_t left = plain.size() - i;
    const auto byte = [&](size_t k) { return k < left ? static_cast<unsigned char>(plain[i + k]) : 0u; };
    // Three bytes make 24 bits, read as four 6-bit indexes: "a:b" is 0x613A62, giving 24, 19, 41,
    // 34 and so "YTpi".
    const unsigned group = byte(0) << 16 | byte(1) << 8 | byte(2);
    encoded += kAlphabet[group >> 18 & 63];
    encoded += kAlphabet[group >> 12 & 63];
    // Bytes past the end count as 0 and '=' fills their places: "a:" becomes "YTo=".
    encoded += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    encoded += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return encoded;
}
