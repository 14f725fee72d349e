#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <boost/assert/source_location.hpp>

namespace platform {

/// True in builds that check the dispatch rules at run time: Debug builds, and any build that
/// defines VELNOR_DCHECK (the sanitizer builds do).
#if !defined(NDEBUG) || defined(VELNOR_DCHECK)
inline constexpr bool dispatchChecksEnabled = true;
#else
inline constexpr bool dispatchChecksEnabled = false;
#endif

namespace detail {
[[noreturn]] void failDispatchPrecondition(const DispatchQueue& expected,
                                           const boost::source_location& where);
} // namespace detail

/// Asserts that the caller runs on `queue`, as code that owns state confined to one queue says it
/// does. A breach ends the process with the queue's label and the caller's place; builds without
/// the checks pay nothing. (Boost's source location: clang 14 with libstdc++ 12 has no
/// std::source_location.)
inline void dispatchPrecondition(const DispatchQueue& queue,
                                 boost::source_location where = BOOST_CURRENT_LOCATION) {
  if constexpr (dispatchChecksEnabled) {
    if (!queue.isCurrent())
      detail::failDispatchPrecondition(queue, where);
  }
}

} // namespace platform
