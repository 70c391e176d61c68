#include "core/error.hpp"

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace velqo::core {
namespace {

struct TextCase {
  int errnum;
  const char* text;
};

class OsErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(OsErrorText, SystemMessageThenCode) {
  EXPECT_EQ(os_error_text(GetParam().errnum), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, OsErrorText,
                         testing::Values(TextCase{ENOENT, "No such file or directory (os error 2)"},
                                         TextCase{EACCES, "Permission denied (os error 13)"},
                                         TextCase{EEXIST, "File exists (os error 17)"},
                                         TextCase{0, "Success (os error 0)"},
                                         TextCase{99999, "Unknown error 99999 (os error 99999)"}));

TEST(OsErrorTextCode, SystemAndGenericCodesUseTheOsForm) {
  EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(OsErrorTextCode, OtherCategoriesKeepTheirMessage) {
  auto code = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(os_error_text(code), code.message());
}

TEST(ErrorType, FromErrnoCarriesTheText) {
  EXPECT_EQ(Error::from_errno(ENOTDIR).message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velqo::core
