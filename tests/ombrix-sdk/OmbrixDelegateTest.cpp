/*
 * Checks how a delegate reports the optional operations it supports. Each optional operation is a
 * separate nested interface of OmbrixDelegate that a delegate mixes in, and the query through a
 * base OmbrixDelegate reference has to find it. The implements helper asks both
 * implements<Operation>() and implementation<Operation>() and requires them to agree, so each
 * check covers the boolean query and the pointer query together. One test uses a delegate with
 * only the three required overrides, and the other uses a delegate that also mixes in two optional
 * interfaces.
 */
#include "ombrix-sdk/OmbrixDelegate.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

/// Implements only what every delegate must.
class MinimalDelegate : public OmbrixDelegate {
public:
  // Empty bodies are enough because the tests only ask which interfaces exist and never call an
  // operation.
  void didRegisterWithToken(OmbrixManager&, const std::string&) override {}
  void didReceiveNotification(OmbrixManager&, const platform::Dictionary&) override {}
  void didFailWithError(OmbrixManager&, const platform::Error&) override {}
};

/// Implements the required operations and some optional ones, as the bridge module does.
class PartialDelegate : public MinimalDelegate,
                        public OmbrixDelegate::DidClickNotification,
                        public OmbrixDelegate::GatewayDidClose {
public:
  void didClickNotification(OmbrixManager&, const platform::Dictionary&) override {}
  void gatewayDidClose(OmbrixManager&, std::int64_t, const std::optional<std::string>&) override {}
};

template <class Operation> bool implements(OmbrixDelegate& delegate) {
  const bool answer = delegate.implements<Operation>();
  // The boolean answer must match whether the pointer is non-null, so the two queries cannot drift
  // apart for any operation checked below.
  EXPECT_EQ(answer, delegate.implementation<Operation>() != nullptr);
  return answer;
}

TEST(OmbrixDelegateTest, DelegateWithoutOptionalOperationsImplementsNone) {
  MinimalDelegate delegate;
  EXPECT_FALSE(implements<OmbrixDelegate::DidUpdateDeviceInfo>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::DidChangePermissionStatus>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::DidClickNotification>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::DidOpenNotification>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::GatewayDidOpen>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::GatewayDidClose>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::GatewayDidFail>(delegate));
}

TEST(OmbrixDelegateTest, OptionalOperationsAreFoundThroughTheRequiredInterface) {
  PartialDelegate partial;
  OmbrixDelegate& delegate = partial;
  EXPECT_TRUE(implements<OmbrixDelegate::DidClickNotification>(delegate));
  EXPECT_TRUE(implements<OmbrixDelegate::GatewayDidClose>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::DidOpenNotification>(delegate));
  EXPECT_FALSE(implements<OmbrixDelegate::DidUpdateDeviceInfo>(delegate));
  // The pointer must be the DidClickNotification subobject of partial itself, not just any
  // non-null value. The static_cast gives that subobject's address, which need not equal &partial
  // under multiple inheritance.
  EXPECT_EQ(delegate.implementation<OmbrixDelegate::DidClickNotification>(),
            static_cast<OmbrixDelegate::DidClickNotification*>(&partial));
}

} // namespace
} // namespace ombrix
