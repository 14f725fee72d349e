#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::detail {

/// Follows the bytes a client WebSocket reads, from the upgrade answer on, and keeps the reason
/// bytes of the first close frame the peer sends.
///
/// The WebSocket layer refuses a close frame whose reason is not UTF-8 as a protocol error, while
/// the task reports a close with the reason bytes as they came and leaves their decoding to its
/// delegate. So the scanner keeps the reason and hands the layer a neutral one of the same length
/// in its place: the layer still checks and answers the close, and the task reports the kept
/// bytes.
class CloseFrameScanner {
public:
  /// Follows `bytes`, the next ones read from the peer, rewriting the close reason in place.
  void scan(std::span<char> bytes);
  /// The reason bytes of the first close frame, once the whole frame has been read (empty when
  /// it carried none).
  const std::optional<std::vector<std::uint8_t>>& closeReason() const { return reason_; }

private:
  enum class Stage { answer, header, payload, done };

  void scanAnswer(char byte);
  void scanHeader(char byte);
  void scanPayload(char& byte);
  void startPayload();
  void endFrame();

  Stage stage_ = Stage::answer;
  /// How much of the blank line that ends the upgrade answer has been read.
  std::size_t answerEnd_ = 0;
  /// The frame header read so far: up to 2 bytes, 8 of length and 4 of mask.
  std::array<std::uint8_t, 14> header_{};
  std::size_t headerSize_ = 0;
  std::uint64_t remaining_ = 0;
  /// The current frame is a close frame the layer accepts the length and masking of.
  bool close_ = false;
  std::vector<std::uint8_t> payload_;
  std::optional<std::vector<std::uint8_t>> reason_;
};

} // namespace platform::detail
