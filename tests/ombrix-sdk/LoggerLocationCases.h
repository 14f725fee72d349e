#pragma once

namespace ombrix::testing {

// Log calls made from fixed source locations (set with #line in the .cpp).

/// Logs the warning "x" from line 42 of "/src/Store.src".
void warnFromStoreSource();
/// Logs an empty info message from line 42 of "/src/Store.src".
void infoEmptyFromStoreSource();
/// Logs the info "y" from line 7 of "Bare.src" (a path without "/").
void infoFromBareFile();

} // namespace ombrix::testing
