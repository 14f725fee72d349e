/*
 * Makes log calls with fixed messages whose reported file and line are forced with #line, so
 * location handling can be tested.
 */
#include "tests/ombrix-sdk/LoggerLocationCases.h"

#include "ombrix-sdk/OmbrixLogger.h"

namespace ombrix::testing {

void warnFromStoreSource() {
#line 42 "/src/Store.src"
  OmbrixLogger::warning("x");
}

void infoEmptyFromStoreSource() {
#line 42 "/src/Store.src"
  OmbrixLogger::info("");
}

void infoFromBareFile() {
#line 7 "Bare.src"
  OmbrixLogger::info("y");
}

} // namespace ombrix::testing
