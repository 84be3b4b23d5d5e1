// A small program on the CGI runtime for the process tests: argument 1
// picks what it does between start-up and shutdown.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/runtime/runtime.h"

namespace {

// Bytes outside printable ASCII as \xHH, so that a page line shows any value.
std::string Escaped(const std::string& text) {
  std::string out;
  // Reading each byte as unsigned keeps values from 0x80 up positive. As a negative char, such a
  // byte would reach %02X widened to eight digits, too long for the buffer.
  for (const unsigned char c : text) {
    // The backslash is escaped too, as \x5C, so data that literally holds "\x41" can't be mistaken
    // for an escape.
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Reads standard input to its end and counts the bytes, so it measures what request intake left
// behind. A read error ends the loop just as end of input does.
size_t UnreadInput() {
  size_t count = 0;
  char buffer[65536];
  for (ssize_t got; (got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) count += static_cast<size_t>(got);
  return count;
}

void DumpRequest() {
  for (size_t i = 0; i < RequestVarCount(); ++i) {
    const long index = static_cast<long>(i);
    PageWriteLine(Escaped(RequestVarName(index, TFilterLevel::AsStored)) + "=" +
                  Escaped(RequestVarValue(index, TFilterLevel::AsStored)));
  }
  for (const TWebUpFile& file : UploadedFiles) {
    PageWriteLine("file " + Escaped(file.Name) + " " + Escaped(file.FileName) + " " +
                  Escaped(file.ContentType) + " " + std::to_string(file.Size) + " " + Escaped(file.Data));
  }
  PageWriteLine("unread=" + std::to_string(UnreadInput()));
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeStartup();
  // A missing or unknown mode, such as the tests' "nothing", matches no branch, which leaves
  // start-up and shutdown alone to produce output.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "line") {
    PageWriteLine("a");
  } else if (mode == "unset-before") {
    UnsetHeader("content-type");
    PageWriteLine("x");
  } else if (mode == "unset-after") {
    PageWriteLine("x");
    UnsetHeader("Content-Type");
  } else if (mode == "error") {
    ReportRuntimeError("boom");
  } else if (mode == "hidden-error") {
    ShowErrors = false;
    ReportRuntimeError("boom");
  } else if (mode == "halt") {
    HaltOnError = true;
    ReportRuntimeError("halt");
    PageWriteLine("not reached");
  } else if (mode == "dump") {
    DumpRequest();
  }
  return 0;
}
