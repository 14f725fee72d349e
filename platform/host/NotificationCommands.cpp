#include "platform/host/NotificationCommands.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/application/PushTokenService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ValueJSON.h"
#include "platform/host/ChainingNotificationDelegate.h"
#include "platform/host/ConsoleNotificationDelegate.h"
#include "platform/host/DeviceCommands.h"
#include "platform/notifications/CompletionGuard.h"
#include "platform/notifications/NotificationDelivery.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
namespace {

namespace json = boost::json;
using Reply = DeviceCommands::Reply;

json::object failure(std::string message) {
  return json::object{{"message", std::move(message)}};
}

/// The console's delegate of kind `Delegate`, made on first use (when `create`) and kept for the
/// life of the process (the centre holds its delegate weakly).
template <class Delegate> std::shared_ptr<Delegate> keptDelegate(bool create) {
  static std::mutex mutex;
  static auto* delegate = new std::shared_ptr<Delegate>();
  std::lock_guard lock(mutex);
  if (!*delegate && create)
    *delegate = std::make_shared<Delegate>();
  return *delegate;
}

std::shared_ptr<ConsoleNotificationDelegate> consoleDelegate(bool create) {
  return keptDelegate<ConsoleNotificationDelegate>(create);
}

std::shared_ptr<ChainingNotificationDelegate> chainingDelegate(bool create) {
  return keptDelegate<ChainingNotificationDelegate>(create);
}

json::value delegateName(const std::shared_ptr<UserNotificationCenterDelegate>& delegate) {
  json::value name = nullptr;
  if (delegate)
    name = delegate->className();
  return name;
}

std::string hexText(const Data& data) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(data.bytes.size() * 2);
  for (auto byte : data.bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::optional<Data> dataFromHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0)
    return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  Data data;
  data.bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    data.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return data;
}

/// The request's "userInfo" object as a dictionary; absent, once `reply` has failed the command
/// with a message, when it is missing or not an object.
std::optional<Dictionary> userInfoOf(const json::object& request, const Reply& reply) {
  const auto* member = request.if_contains("userInfo");
  if (!member || !member->is_object()) {
    reply(false, failure("\"userInfo\" must be an object"));
    return std::nullopt;
  }
  auto value = valueFromJSON(*member);
  return value.asDictionary() ? std::optional<Dictionary>(*value.asDictionary()) : Dictionary();
}

const char* fetchResultName(BackgroundFetchResult result) {
  switch (result) {
  case BackgroundFetchResult::newData:
    return "newData";
  case BackgroundFetchResult::noData:
    return "noData";
  case BackgroundFetchResult::failed:
    return "failed";
  }
  return "noData";
}

/// The failure of a delivery whose notification delegate dropped its completion uncalled.
json::object notificationDelegateLetGo() {
  return failure("the notification delegate let go of the completion handler without calling it");
}

json::array optionNames(PresentationOptions options) {
  json::array names;
  for (const auto& name : options.names())
    names.emplace_back(name);
  return names;
}

/// `authorization`: what the simulated user answers from now on ("answer": grant, deny or
/// error) and, as if the user changed it on the device, the current status ("status").
bool authorization(const json::object& request, json::object& answer) {
  auto& center = UserNotificationCenter::current();
  std::optional<AuthorizationAnswer> userAnswer;
  std::optional<AuthorizationStatus> status;
  if (const auto* given = request.if_contains("answer")) {
    userAnswer = given->is_string() ? authorizationAnswerNamed(given->as_string()) : std::nullopt;
    if (!userAnswer) {
      answer["message"] = "\"answer\" must be grant, deny or error";
      return false;
    }
  }
  if (const auto* given = request.if_contains("status")) {
    status = given->is_string() ? authorizationStatusNamed(given->as_string()) : std::nullopt;
    if (!status) {
      answer["message"] =
          "\"status\" must be notDetermined, denied, authorized, provisional or ephemeral";
      return false;
    }
  }
  if (userAnswer)
    center.setAuthorizationAnswer(*userAnswer);
  if (status)
    center.setAuthorizationStatus(*status);
  answer["answer"] = authorizationAnswerName(center.authorizationAnswer());
  answer["authorizationStatus"] = authorizationStatusName(center.authorizationStatus());
  return true;
}

/// `apns`: what push registration yields from now on: "token" (hex), "error" (a description),
/// or "default": true for the device's own token.
bool apns(const json::object& request, json::object& answer) {
  auto& service = PushTokenService::shared();
  const auto* token = request.if_contains("token");
  const auto* error = request.if_contains("error");
  const auto* reset = request.if_contains("default");
  if (static_cast<int>(token != nullptr) + static_cast<int>(error != nullptr) +
          static_cast<int>(reset != nullptr) >
      1) {
    answer["message"] = R"(give one of "token", "error" and "default")";
    return false;
  }
  if (token) {
    auto data = token->is_string() ? dataFromHex(token->as_string()) : std::nullopt;
    if (!data) {
      answer["message"] = "\"token\" must be a non-empty text of hexadecimal digit pairs";
      return false;
    }
    service.setToken(std::move(*data));
  } else if (error) {
    if (!error->is_string() || error->as_string().empty()) {
      answer["message"] = "\"error\" must be a non-empty text";
      return false;
    }
    service.setError(std::string(error->as_string()));
  } else if (reset) {
    if (!reset->is_bool() || !reset->as_bool()) {
      answer["message"] = "\"default\" must be true";
      return false;
    }
    service.useDeviceToken();
  }
  auto outcome = service.outcome();
  if (const auto* data = std::get_if<Data>(&outcome))
    answer["token"] = hexText(*data);
  else
    answer["error"] = std::get<Error>(outcome).localizedDescription;
  return true;
}

/// `remoteNotification`: "userInfo" delivered to the application delegate; the answer comes when
/// the delegate calls the fetch completion and carries its result.
void remoteNotification(const json::object& request, Reply reply) {
  auto userInfo = userInfoOf(request, reply);
  if (!userInfo)
    return;
  auto shared = std::make_shared<Reply>(std::move(reply));
  DispatchQueue::main().sync([&] {
    auto& application = Application::shared();
    auto* delegate = application.delegate();
    if (!delegate) {
      (*shared)(false, failure("the application has no delegate"));
      return;
    }
    delegate->didReceiveRemoteNotification(
        application, *userInfo,
        guardCompletion<BackgroundFetchResult>(
            [shared](BackgroundFetchResult result) {
              (*shared)(true, json::object{{"fetchResult", fetchResultName(result)}});
            },
            [shared] {
              (*shared)(false, failure("the application delegate let go of the fetch completion "
                                       "handler without calling it"));
            }));
  });
}

/// `present`: "userInfo" arrives while the application is in the foreground; the answer comes
/// when the centre's delegate has chosen the presentation and carries the options.
void present(const json::object& request, Reply reply) {
  auto userInfo = userInfoOf(request, reply);
  if (!userInfo)
    return;
  auto notification = Notification::delivered(std::move(*userInfo));
  DispatchQueue::main().sync([&] {
    auto& center = UserNotificationCenter::current();
    json::object answer{{"identifier", notification.request.identifier},
                        {"delegate", delegateName(center.delegate())}};
    NotificationDelivery::present(
        center, notification,
        [reply = std::move(reply), answer](DeliveryOutcome outcome,
                                           PresentationOptions options) mutable {
          if (outcome == DeliveryOutcome::abandoned) {
            reply(false, notificationDelegateLetGo());
            return;
          }
          answer["delivered"] = outcome == DeliveryOutcome::answered;
          answer["options"] = optionNames(options);
          answer["optionsValue"] = options.rawValue();
          reply(true, std::move(answer));
        });
  });
}

/// `respond`: the user responds to a notification with "userInfo": "action" is default (opened
/// it, the default), dismiss, or the identifier of one of the application's own actions.
void respond(const json::object& request, Reply reply) {
  auto userInfo = userInfoOf(request, reply);
  if (!userInfo)
    return;
  NotificationResponse response;
  if (const auto* action = request.if_contains("action")) {
    if (!action->is_string() || action->as_string().empty()) {
      reply(false, failure("\"action\" must be default, dismiss or an action identifier"));
      return;
    }
    std::string name(action->as_string());
    response.actionIdentifier = name == "default"   ? kNotificationDefaultActionIdentifier
                                : name == "dismiss" ? kNotificationDismissActionIdentifier
                                                    : name;
  }
  response.notification = Notification::delivered(std::move(*userInfo));
  DispatchQueue::main().sync([&] {
    auto& center = UserNotificationCenter::current();
    json::object answer{{"identifier", response.notification.request.identifier},
                        {"actionIdentifier", response.actionIdentifier},
                        {"delegate", delegateName(center.delegate())}};
    NotificationDelivery::respond(
        center, response, [reply = std::move(reply), answer](DeliveryOutcome outcome) mutable {
          if (outcome == DeliveryOutcome::abandoned) {
            reply(false, notificationDelegateLetGo());
            return;
          }
          answer["delivered"] = outcome == DeliveryOutcome::answered;
          reply(true, std::move(answer));
        });
  });
}

/// `replaceNotificationDelegate`: another component takes the centre's delegate slot: the
/// console's own delegate ("delegate": "console", the default), the console's chaining delegate
/// ("chaining"), which remembers the slot's previous holder and passes every callback on to it,
/// or nobody ("none"). The answer names who holds the slot afterwards (an observer may have taken
/// it back).
bool replaceNotificationDelegate(const json::object& request, json::object& answer) {
  std::string_view kind = "console";
  if (const auto* given = request.if_contains("delegate")) {
    if (!given->is_string() || (given->as_string() != "console" &&
                                given->as_string() != "chaining" && given->as_string() != "none")) {
      answer["message"] = "\"delegate\" must be console, chaining or none";
      return false;
    }
    kind = given->as_string();
  }
  DispatchQueue::main().sync([&] {
    auto& center = UserNotificationCenter::current();
    if (kind == "chaining")
      ChainingNotificationDelegate::takeSlot(chainingDelegate(true), center);
    else if (kind == "console")
      center.setDelegate(consoleDelegate(true));
    else
      center.setDelegate(nullptr);
    answer["notificationDelegate"] = delegateName(center.delegate());
  });
  return true;
}

void addNotificationState(json::object& state) {
  auto& center = UserNotificationCenter::current();
  state["authorizationStatus"] = authorizationStatusName(center.authorizationStatus());
  state["authorizationAnswer"] = authorizationAnswerName(center.authorizationAnswer());
  state["notificationDelegate"] = delegateName(center.delegate());
  if (auto console = consoleDelegate(false))
    state["consoleNotificationDelegate"] = json::object{{"presentations", console->presentations()},
                                                        {"responses", console->responses()}};
  if (auto chaining = chainingDelegate(false))
    state["chainingNotificationDelegate"] = json::object{
        {"presentations", chaining->presentations()}, {"responses", chaining->responses()}};
}

} // namespace

void addNotificationCommands(DeviceCommands& commands) {
  commands.add("authorization", authorization);
  commands.add("apns", apns);
  commands.addAsync("remoteNotification", remoteNotification);
  commands.addAsync("present", present);
  commands.addAsync("respond", respond);
  commands.add("replaceNotificationDelegate", replaceNotificationDelegate);
  commands.addStateContributor(addNotificationState);
}

} // namespace platform
