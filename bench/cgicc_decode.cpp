// The peer reference of request decoding: GNU cgicc reads and decodes the
// same form (url-encoded or multipart) and answers with one line.
#include <cgicc/Cgicc.h>

#include <iostream>

int main() {
  cgicc::Cgicc cgi;
  std::cout << "Content-Type: text/plain\r\n\r\n"
            << cgi.getElements().size() << " fields, " << cgi.getFiles().size() << " files\r\n";
  return 0;
}
