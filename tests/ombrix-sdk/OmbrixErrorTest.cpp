/*
 * Tests the SDK's error type and its handler against one table that gives each case's numeric
 * code, message, category and position in allCases. fromCode must invert code() and give nothing
 * for any other integer. from and networkError map platform errors by domain and code, and turn
 * the SDK's own platform form back into its case. Further tests cover the two platform forms an
 * error converts to, the log entry validationError writes, and the wording, retry flag and delay
 * that OmbrixErrorHandler derives for a case.
 */
#include "ombrix-sdk/OmbrixError.h"

#include "ombrix-sdk/OmbrixJSON.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// none marks cases for which every category predicate must be false, such as httpRequestFailed,
// unknownError and timeout.
enum class Category { configuration, permission, network, data, device, none };

// value is the expected code(), and message is the expected errorDescription().
struct ErrorRow {
  OmbrixError::Code error;
  std::int64_t value;
  const char* message;
  Category category;
};

// Declaration order, which is also the order of allCases.
const ErrorRow kErrors[] = {
    {OmbrixError::notConfigured, 1000, "SDK未配置，请先调用configure方法", Category::configuration},
    {OmbrixError::invalidConfig, 1001, "SDK配置无效", Category::configuration},
    {OmbrixError::invalidURL, 1002, "URL格式无效", Category::configuration},
    {OmbrixError::permissionDenied, 1100, "用户拒绝了推送通知权限", Category::permission},
    {OmbrixError::permissionNotDetermined, 1101, "推送通知权限未确定", Category::permission},
    {OmbrixError::pushNotSupported, 1102, "设备不支持推送通知", Category::permission},
    {OmbrixError::networkConnectionFailed, 1200, "网络连接失败", Category::network},
    {OmbrixError::invalidResponse, 1201, "服务器响应格式无效", Category::network},
    {OmbrixError::noData, 1202, "服务器未返回数据", Category::network},
    {OmbrixError::badRequest, 1400, "请求参数错误", Category::network},
    {OmbrixError::unauthorized, 1401, "App Key无效或已过期", Category::network},
    {OmbrixError::forbidden, 1403, "访问被禁止，请检查应用权限", Category::network},
    {OmbrixError::notFound, 1404, "请求的资源不存在", Category::network},
    {OmbrixError::validationFailed, 1422, "请求数据验证失败", Category::network},
    {OmbrixError::serverError, 1500, "服务器内部错误", Category::network},
    {OmbrixError::httpRequestFailed, 1999, "HTTP请求失败", Category::none},
    {OmbrixError::encodingFailed, 1300, "数据编码失败", Category::data},
    {OmbrixError::decodingFailed, 1301, "数据解码失败", Category::data},
    {OmbrixError::dataCorrupted, 1302, "数据已损坏", Category::data},
    {OmbrixError::invalidDeviceToken, 1600, "设备Token无效", Category::device},
    {OmbrixError::deviceRegistrationFailed, 1601, "设备注册失败", Category::device},
    {OmbrixError::deviceUpdateFailed, 1602, "设备信息更新失败", Category::device},
    {OmbrixError::unknownError, 1900, "未知错误", Category::none},
    {OmbrixError::cancelled, 1901, "操作已取消", Category::none},
    {OmbrixError::timeout, 1902, "操作超时", Category::none},
    {OmbrixError::registrationInProgress, 7001, "另一个注册流程正在进行，请稍后重试",
     Category::none},
};

constexpr const char* kFullWidthComma = "\xEF\xBC\x8C";

TEST(OmbrixErrorTest, TableOfCodesMessagesAndCategories) {
  const auto& cases = OmbrixError::allCases();
  ASSERT_EQ(cases.size(), std::size(kErrors));
  // allCases and the table are walked in step, so a case that is added, removed or moved fails
  // either the size check or the comparison at its index; SCOPED_TRACE tags each failure with the
  // code.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& row = kErrors[i];
    SCOPED_TRACE(row.value);
    const OmbrixError error = row.error;
    EXPECT_EQ(cases[i], error);
    EXPECT_EQ(error.code(), row.value);
    EXPECT_EQ(OmbrixError::fromCode(row.value), error);
    EXPECT_EQ(error.errorDescription(), row.message);
    EXPECT_EQ(error.isConfigurationError(), row.category == Category::configuration);
    EXPECT_EQ(error.isPermissionError(), row.category == Category::permission);
    EXPECT_EQ(error.isNetworkError(), row.category == Category::network);
    EXPECT_EQ(error.isDataProcessingError(), row.category == Category::data);
    EXPECT_EQ(error.isDeviceError(), row.category == Category::device);
  }
}

TEST(OmbrixErrorTest, MessagesWithCommasUseTheFullWidthComma) {
  // These three messages contain a comma; each must use the full-width form and contain no ASCII
  // comma.
  for (const auto code : {1000, 1403, 7001}) {
    const auto text = std::string(OmbrixError::fromCode(code)->errorDescription());
    EXPECT_NE(text.find(kFullWidthComma), std::string::npos) << code;
    EXPECT_EQ(text.find(','), std::string::npos) << code;
  }
}

TEST(OmbrixErrorTest, CreationFromOtherIntegersIsAbsent) {
  EXPECT_EQ(OmbrixError::fromCode(1403), OmbrixError(OmbrixError::forbidden));
  // Neighbours of valid codes, such as 1402 and 7000, and values outside every range all give
  // nullopt.
  for (const std::int64_t code : {0, -1, 999, 1402, 1501, 2000, 7000, 7002})
    EXPECT_EQ(OmbrixError::fromCode(code), std::nullopt) << code;
}

TEST(OmbrixErrorTest, TimeoutAndUnexpectedStatusAreNotNetworkErrors) {
  // Category follows the table, not the numeric range: 1401 and 1500 are network errors, while
  // 1902 and 1999 are not.
  EXPECT_TRUE(OmbrixError(OmbrixError::unauthorized).isNetworkError());
  EXPECT_TRUE(OmbrixError(OmbrixError::serverError).isNetworkError());
  EXPECT_FALSE(OmbrixError(OmbrixError::timeout).isNetworkError());
  EXPECT_FALSE(OmbrixError(OmbrixError::httpRequestFailed).isNetworkError());
}

struct MappingRow {
  const char* domain;
  std::int64_t code;
  OmbrixError::Code expected;
};

TEST(OmbrixErrorTest, PlatformErrorsMapByDomainAndCode) {
  // Only NSURLErrorDomain codes are translated, and the same number in another domain gives
  // unknownError. The SDK's own platform domain is read back as its case, and a code there with no
  // case, such as 42, also gives unknownError.
  const MappingRow rows[] = {
      {"NSURLErrorDomain", -1001, OmbrixError::timeout},
      {"NSURLErrorDomain", -1009, OmbrixError::networkConnectionFailed},
      {"NSURLErrorDomain", -1005, OmbrixError::networkConnectionFailed},
      {"NSURLErrorDomain", -999, OmbrixError::cancelled},
      {"NSURLErrorDomain", -1000, OmbrixError::invalidURL},
      {"NSURLErrorDomain", -1200, OmbrixError::networkConnectionFailed},
      {"NSURLErrorDomain", -1004, OmbrixError::networkConnectionFailed},
      {"NSCocoaErrorDomain", -1001, OmbrixError::unknownError},
      {"NSPOSIXErrorDomain", 2, OmbrixError::unknownError},
      {"", 0, OmbrixError::unknownError},
      // An error passed on in its platform form comes back as its case.
      {"OmbrixSDK.OmbrixError", 7001, OmbrixError::registrationInProgress},
      {"OmbrixSDK.OmbrixError", 42, OmbrixError::unknownError},
  };
  for (const auto& row : rows) {
    const platform::Error error{row.domain, row.code, "x", {}};
    EXPECT_EQ(OmbrixError::from(error), OmbrixError(row.expected)) << row.domain << row.code;
    // networkError must give the same result as from for every row.
    EXPECT_EQ(OmbrixError::networkError(error), OmbrixError(row.expected));
  }
}

TEST(OmbrixErrorTest, FromAnOmbrixErrorReturnsItUnchanged) {
  // Every case, passed as an OmbrixError, must come back as that same case.
  for (const auto& error : OmbrixError::allCases())
    EXPECT_EQ(OmbrixError::from(error), error);
}

TEST(OmbrixErrorTest, FactoriesGiveTheirCodes) {
  EXPECT_EQ(OmbrixError::encodingError(EncodingError{"e"}), OmbrixError::encodingFailed);
  EXPECT_EQ(OmbrixError::decodingError(DecodingError{"d"}), OmbrixError::decodingFailed);
}

TEST(OmbrixErrorTest, ValidationErrorLogsOnlyANonEmptyMessage) {
  // An empty message logs nothing; any other message adds exactly one error-level entry with a
  // fixed prefix before it. Both calls return validationFailed.
  testing::LogRecorder recorder;
  EXPECT_EQ(OmbrixError::validationError(""), OmbrixError::validationFailed);
  EXPECT_THAT(recorder.messages(), IsEmpty());
  EXPECT_EQ(OmbrixError::validationError("x"), OmbrixError::validationFailed);
  const auto messages = recorder.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, OmbrixLogger::LogLevel::error);
  EXPECT_EQ(messages[0].message, "服务器错误: x");
}

TEST(OmbrixErrorTest, PlatformFormCarriesDomainCodeAndMessageOnly) {
  // platformError uses the SDK type's domain and an empty userInfo.
  const auto error = OmbrixError(OmbrixError::registrationInProgress).platformError();
  EXPECT_EQ(error.domain, "OmbrixSDK.OmbrixError");
  EXPECT_EQ(error.code, 7001);
  EXPECT_EQ(error.localizedDescription, "另一个注册流程正在进行，请稍后重试");
  EXPECT_TRUE(error.userInfo.empty());
}

TEST(OmbrixErrorTest, NSErrorFormCarriesDescriptionAndCodeInUserInfo) {
  // nsError uses a separate domain and repeats the description and the code in userInfo, the code
  // stored as a number.
  const auto error = OmbrixError(OmbrixError::unauthorized).nsError();
  EXPECT_EQ(error.domain, "OmbrixSDKErrorDomain");
  EXPECT_EQ(error.code, 1401);
  EXPECT_EQ(error.localizedDescription, "App Key无效或已过期");
  ASSERT_EQ(error.userInfo.size(), 2u);
  EXPECT_EQ(*error.userInfo.find(std::string_view("NSLocalizedDescription")),
            platform::Value("App Key无效或已过期"));
  EXPECT_EQ(*error.userInfo.find(std::string_view("OmbrixErrorCode")), platform::Value(1401));
}

TEST(OmbrixErrorTest, LogTextIsTheBareTypeName) {
  // to_string gives only the type name, the same text for every case shown.
  EXPECT_EQ(to_string(OmbrixError::timeout), "OmbrixError");
  EXPECT_EQ(to_string(OmbrixError::serverError), "OmbrixError");
}

struct HandlerRow {
  OmbrixError::Code error;
  const char* friendly;
  bool retryable;
  double delay;
};

TEST(OmbrixErrorHandlerTest, WordingAndRetryPolicyPerCode) {
  // Of the cases shown, only connection failure, server error and timeout are retryable, with
  // delays of 2.0, 10.0 and 5.0; the rest report 1.0. Some cases reuse their errorDescription text
  // as the friendly wording, as timeout, badRequest and registrationInProgress show.
  const HandlerRow rows[] = {
      {OmbrixError::notConfigured, "SDK未正确配置，请联系开发者", false, 1.0},
      {OmbrixError::permissionDenied, "请在设置中开启推送通知权限", false, 1.0},
      {OmbrixError::networkConnectionFailed, "网络连接失败，请检查网络设置", true, 2.0},
      {OmbrixError::unauthorized, "应用认证失败，请重新启动应用", false, 1.0},
      {OmbrixError::serverError, "服务暂时不可用，请稍后重试", true, 10.0},
      {OmbrixError::timeout, "操作超时", true, 5.0},
      {OmbrixError::badRequest, "请求参数错误", false, 1.0},
      {OmbrixError::registrationInProgress, "另一个注册流程正在进行，请稍后重试", false, 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.friendly);
    EXPECT_EQ(OmbrixErrorHandler::userFriendlyMessage(row.error), row.friendly);
    EXPECT_EQ(OmbrixErrorHandler::isRetryable(row.error), row.retryable);
    EXPECT_EQ(OmbrixErrorHandler::retryDelay(row.error), row.delay);
  }
}

TEST(OmbrixErrorHandlerTest, PlatformErrorsAreMappedFirst) {
  // A platform error is mapped first, as from does, and then judged: a URL timeout gets timeout's
  // wording, delay and retry flag.
  const platform::Error timedOut{"NSURLErrorDomain", -1001, "timed out", {}};
  EXPECT_EQ(OmbrixErrorHandler::userFriendlyMessage(timedOut), "操作超时");
  EXPECT_EQ(OmbrixErrorHandler::retryDelay(timedOut), 5.0);
  EXPECT_TRUE(OmbrixErrorHandler::isRetryable(timedOut));
  const platform::Error other{"Other", 1, "x", {}};
  // An error with no mapping becomes unknownError, which is not retryable.
  EXPECT_EQ(OmbrixErrorHandler::userFriendlyMessage(other), "未知错误");
  EXPECT_FALSE(OmbrixErrorHandler::isRetryable(other));
}

} // namespace
} // namespace ombrix
