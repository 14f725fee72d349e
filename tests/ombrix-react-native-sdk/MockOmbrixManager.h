/*
 * Declares gMock overrides of OmbrixManager's client-facing methods, so each test states which
 * calls it expects and scripts their results. Methods that return values (handleNotification,
 * getDeviceInfo, getDeviceToken, getDeviceId, getCurrentBadgeNumber) give gMock's default value
 * unless a test sets an action. A completion passed to any method runs only if the test's action
 * calls it.
 */
#pragma once

#include "ombrix-sdk/OmbrixManager.h"

#include <gmock/gmock.h>

namespace ombrix::testing {

/// A push manager whose client-facing operations are mocks: the bridge and the subscriber are
/// tested against it without a push service. Its collaborators are never created.
class MockOmbrixManager : public OmbrixManager {
public:
  MockOmbrixManager() = default;

  MOCK_METHOD(void, setNotificationManagementMode, (OmbrixNotificationManagementMode), (override));
  // Two overloads of configure, with three and with two strings; a test picks one by how many
  // matchers it gives.
  MOCK_METHOD(void, configure, (const std::string&, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(void, configure, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, configureForTokenAcquisition, (), (override));
  // The completion is taken by value; a test has to call it from an action to simulate a delivered
  // token.
  MOCK_METHOD(void, registerForPushNotifications, (TokenCompletion), (override));
  MOCK_METHOD(void, acquirePushToken, (TokenCompletion), (override));
  MOCK_METHOD(void, didRegisterForRemoteNotifications, (const platform::Data&), (override));
  MOCK_METHOD(void, didFailToRegisterForRemoteNotifications, (const platform::Error&), (override));
  MOCK_METHOD(void, registerDevice,
              (const std::string&, const std::optional<std::string>&, DeviceIdCompletion),
              (override));
  MOCK_METHOD(void, updateDeviceInfo, (), (override));
  MOCK_METHOD(bool, handleNotification, (const platform::Dictionary&), (override));
  MOCK_METHOD(void, reportStatistics, (), (override));
  MOCK_METHOD(DeviceInfo, getDeviceInfo, (), (override));
  MOCK_METHOD(std::optional<std::string>, getDeviceToken, (), (override));
  MOCK_METHOD(std::optional<std::string>, getDeviceId, (), (override));
  MOCK_METHOD(void, checkPushPermissionStatus, (PermissionCompletion), (override));
  // Both badge methods report through a BadgeCompletion that runs only if the test's action
  // invokes it.
  MOCK_METHOD(void, setBadgeNumber, (std::int64_t, BadgeCompletion), (override));
  MOCK_METHOD(void, clearBadge, (BadgeCompletion), (override));
  MOCK_METHOD(std::int64_t, getCurrentBadgeNumber, (), (override));
  MOCK_METHOD(void, connectWebSocket, (), (override));
  MOCK_METHOD(void, disconnectWebSocket, (), (override));
  MOCK_METHOD(void, enableAutomaticNotificationTracking, (), (override));
  MOCK_METHOD(void, disableAutomaticNotificationTracking, (), (override));
};

} // namespace ombrix::testing
