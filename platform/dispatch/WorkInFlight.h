#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace platform {

/// Work under way in the process that an orderly end gives a bounded time to finish: a console
/// call whose answer is still to come, a URL request whose completion has not run yet. Each piece
/// is held by a token from `begin()` until the token is ended or destroyed.
class WorkInFlight {
public:
  /// One piece of work in flight; move-only. Ending it (or destroying it) ends the piece, once.
  class Token {
  public:
    Token() = default;
    Token(Token&& other) noexcept;
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

    void end();

  private:
    friend class WorkInFlight;
    explicit Token(bool active) : active_(active) {}
    bool active_ = false;
  };

  [[nodiscard]] static Token begin();
  /// The pieces in flight now.
  static std::size_t count();
  /// Blocks the calling thread until no work is in flight, or `timeout` has passed in real time
  /// (tests, and tools without a queue of their own); true when none is. The calling thread must
  /// not be the one the work needs to finish.
  static bool waitForIdle(std::chrono::milliseconds timeout);

  /// Runs `then` on `queue`, once: as soon as no work is in flight and the tasks queued on `queue`
  /// before that moment have run (so the completions the work posted there have run), or when
  /// `bound` has passed on the dispatch clock, whichever comes first. `queue` keeps serving its
  /// tasks meanwhile. Work that such a task begins is waited for too, within the same bound.
  static void settle(DispatchQueue& queue, DispatchClock::duration bound,
                     std::function<void()> then);
};

} // namespace platform
