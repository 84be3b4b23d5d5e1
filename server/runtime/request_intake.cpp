#include "server/runtime/request_intake.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/text/text.h"
#include "server/runtime/cgi_env.h"
#include "server/runtime/multipart.h"
#include "server/runtime/number_text.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"
#include "server/runtime/runtime_text.h"
#include "server/runtime/url_encoded.h"

namespace {

constexpr char kMissingByte = 0x1A;

size_t ReadStandardInput(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Hands the `length` bytes of the body to `consume` in pieces as they are
// read from `source`; bytes missing when the source ends early read as 0x1A.
void ForEachBodyPiece(const TBodySource& source, size_t length,
                      const std::function<void(std::string_view)>& consume) {
  constexpr size_t kPiece = 1 << 16;
  std::string buffer(std::min(length, kPiece), kMissingByte);
  size_t left = length;
  bool source_ended = false;
  while (left > 0) {
    const size_t want = std::min(left, buffer.size());
    size_t got = source_ended ? 0 : source(buffer.data(), want);
    if (got == 0) {
      source_ended = true;
      std::fill_n(buffer.data(), want, kMissingByte);
      got = want;
    }
    consume(std::string_view(buffer.data(), got));
    left -= got;
  }
}

void ReadUrlEncodedBody(const TBodySource& body_source, size_t length, TRequestRecord& record) {
  // The decoded fields take at most as many bytes as the body: room for
  // them at once (and for what the decoder may write past them) spares the
  // copies of a growing buffer.
  record.Vars.ReserveBytes(length + TUrlPartDecoder::kSlack);
  TPairSplitter pairs(kFormPairs, record);
  // Split while reading, so that the body itself is never held whole.
  ForEachBodyPiece(body_source, length, [&pairs](std::string_view piece) { pairs.Feed(piece); });
  pairs.Finish();
}

void ReadBodyByType(const TRequestMeta& meta, uint32_t body_cap, const TBodySource& body_source,
                    TRequestRecord& record) {
  const uint32_t length = std::min(TextToUInt32(meta.ContentLength), body_cap);
  const std::string lowered_type = AsciiLower(meta.ContentType);
  if (FindSubstr(lowered_type, "application/x-www-form-urlencoded") > 0) {
    ReadUrlEncodedBody(body_source, length, record);
  } else if (FindSubstr(lowered_type, "multipart/form-data") > 0) {
    ParseMultipart(ReadBody(body_source, length), meta.ContentType, record);
  } else {
    ForEachBodyPiece(body_source, length, [](std::string_view) {});  // read, then dropped
  }
}

}  // namespace

std::string ReadBody(const TBodySource& source, size_t length) {
  std::string body;
  body.reserve(length);
  ForEachBodyPiece(source, length, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

void IntakeRequest(const TRequestMeta& meta, uint32_t body_cap, const TBodySource& body_source,
                   TRequestRecord& record) {
  if (meta.Method == "GET" || meta.Method == "POST") ParseUrlEncoded(meta.QueryString, record);
  if (meta.Method == "POST") ReadBodyByType(meta, body_cap, body_source, record);
}

uint32_t UploadCapBytes(std::string_view upload_max_size) { return TextToUInt32(upload_max_size) << 20; }

void KeepRequest(TRequestRecord&& record) {
  RequestVars = std::move(record.Vars);
  UploadedFiles = std::move(record.Files);
  if (record.DroppedFields > 0) {
    SetStateVar(kFieldsDroppedState,
                IntToText(static_cast<int32_t>(std::min<size_t>(record.DroppedFields, INT32_MAX))));
  }
}

void ReadRequestFrom(const TRequestMeta& meta, const TBodySource& body_source) {
  TRequestRecord record;
  IntakeRequest(meta, UploadCapBytes(GetSetting("upload_max_size")), body_source, record);
  KeepRequest(std::move(record));
}

void ReadRequest() {
  const TRequestMeta meta{GetEnvVar("REQUEST_METHOD"), GetEnvVar("QUERY_STRING"), GetEnvVar("CONTENT_LENGTH"),
                          GetEnvVar("CONTENT_TYPE")};
  ReadRequestFrom(meta, ReadStandardInput);
}

void DiscardUnreadInput() {
  char buffer[1 << 16];
  while (ReadStandardInput(buffer, sizeof buffer) > 0) {
  }
}

void ParseQueryString() { ParseUrlEncoded(GetEnvVar("QUERY_STRING")); }

void ParseUrlEncoded(std::string_view text, TRequestRecord& record) { SplitPairs(text, kFormPairs, record); }

void ParseUrlEncoded(std::string_view text) {
  FillRequestGlobals([text](TRequestRecord& record) { ParseUrlEncoded(text, record); });
}
