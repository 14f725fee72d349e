#include "platform/url/detail/CloseFrameScanner.h"

#include <algorithm>
#include <string_view>

namespace platform::detail {

namespace {

constexpr std::string_view answerEnd = "\r\n\r\n";
constexpr std::uint8_t closeOpcode = 0x8;
/// The protocol's limit on a control frame's payload.
constexpr std::uint64_t maximumControlPayload = 125;
/// Handed to the WebSocket layer in place of each reason byte.
constexpr char neutralReasonByte = '-';

} // namespace

void CloseFrameScanner::scan(std::span<char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && stage_ != Stage::done) {
    if (stage_ == Stage::payload && !close_) {
      // The payload of any other frame passes in one step, not byte by byte.
      const auto skipped =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
      at += skipped;
      remaining_ -= skipped;
      if (remaining_ == 0)
        endFrame();
      continue;
    }
    char& byte = bytes[at++];
    switch (stage_) {
    case Stage::answer:
      scanAnswer(byte);
      break;
    case Stage::header:
      scanHeader(byte);
      break;
    case Stage::payload:
      scanPayload(byte);
      break;
    case Stage::done:
      break;
    }
  }
}

void CloseFrameScanner::scanAnswer(char byte) {
  if (byte == answerEnd[answerEnd_])
    ++answerEnd_;
  else
    answerEnd_ = byte == answerEnd[0] ? 1 : 0;
  if (answerEnd_ == answerEnd.size())
    stage_ = Stage::header;
}

void CloseFrameScanner::scanHeader(char byte) {
  header_.at(headerSize_++) = static_cast<std::uint8_t>(byte);
  if (headerSize_ < 2)
    return;
  const std::uint8_t shortLength = header_[1] & 0x7F;
  const bool masked = (header_[1] & 0x80) != 0;
  const std::size_t lengthSize = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
  if (headerSize_ < 2 + lengthSize + (masked ? 4 : 0))
    return;
  std::uint64_t length = shortLength;
  if (lengthSize != 0) {
    length = 0;
    for (std::size_t i = 0; i < lengthSize; ++i)
      length = (length << 8) | header_.at(2 + i);
  }
  // A masked or oversized close frame is refused by the layer as it is; nothing to keep.
  close_ = (header_[0] & 0x0F) == closeOpcode && !masked && length <= maximumControlPayload;
  remaining_ = length;
  headerSize_ = 0;
  startPayload();
}

void CloseFrameScanner::startPayload() {
  payload_.clear();
  if (remaining_ == 0)
    return endFrame();
  stage_ = Stage::payload;
}

/// A byte of a close frame's payload (other payloads are passed over in `scan`).
void CloseFrameScanner::scanPayload(char& byte) {
  payload_.push_back(static_cast<std::uint8_t>(byte));
  // The first two bytes are the close code; the rest is the reason.
  if (payload_.size() > 2)
    byte = neutralReasonByte;
  if (--remaining_ == 0)
    endFrame();
}

void CloseFrameScanner::endFrame() {
  if (!close_) {
    stage_ = Stage::header;
    return;
  }
  reason_.emplace(payload_.size() > 2 ? payload_.begin() + 2 : payload_.end(), payload_.end());
  payload_.clear();
  stage_ = Stage::done;
}

} // namespace platform::detail
