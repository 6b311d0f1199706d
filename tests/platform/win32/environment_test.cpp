/*
 * Tests the environment wrappers. SetEnvironmentVariableW stores values as UTF-8 in the same
 * process environment that getenv and setenv use, and GetEnvironmentVariableW reads them back as
 * UTF-16. The cases cover the Windows rule for the size returned, how the last error tells a
 * missing variable from an empty one, removal with a null value, and the refusal of bad names. The
 * fixture unsets the variable after every test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "win32/win32.h"

namespace {

// Must spell the same name as the narrow string used with getenv, setenv and unsetenv; change them
// together.
const char16_t kName[] = u"WIN32_ENVIRONMENT_TEST_VALUE";

class Environment : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("WIN32_ENVIRONMENT_TEST_VALUE"); }
};

TEST_F(Environment, ValueRoundTripsAsUtf8InTheProcessEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(kName, u"v\u4E2D\U0001F600"));
  const char* raw = getenv("WIN32_ENVIRONMENT_TEST_VALUE");
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw, "v\xE4\xB8\xAD\xF0\x9F\x98\x80");

  // The invalid trailing byte is read back as one replacement unit, so the result is 5: c, a, f,
  // the accented letter and the replacement, with no terminator counted.
  setenv("WIN32_ENVIRONMENT_TEST_VALUE", "caf\xC3\xA9\xFF", 1);
  char16_t buffer[16];
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 16), 5u);
  EXPECT_EQ(std::u16string(buffer), u"caf\u00E9\uFFFD");
}

TEST_F(Environment, ResultFollowsTheWindowsSizeRule) {
  ASSERT_TRUE(SetEnvironmentVariableW(kName, u"abcd"));
  char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  // Room for the text but not its terminator: the size needed comes back.
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 4), 5u);
  EXPECT_EQ(GetEnvironmentVariableW(kName, nullptr, 0), 5u);
  // Once the text fits, the result is 4, the length without the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 5), 4u);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
}

TEST_F(Environment, MissingVariableGivesZeroAndEnvvarNotFound) {
  char16_t buffer[8];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(Environment, EmptyValueIsToldApartFromMissingByTheLastError) {
  ASSERT_TRUE(SetEnvironmentVariableW(kName, u""));
  char16_t buffer[8] = {u'#'};
  // Preset to not-found, so the success check proves the call sets the error itself rather than
  // leaving the old one.
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetEnvironmentVariableW(kName, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // An empty value still writes the terminator into the buffer.
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Environment, NullValueRemovesTheVariable) {
  ASSERT_TRUE(SetEnvironmentVariableW(kName, u"x"));
  ASSERT_TRUE(SetEnvironmentVariableW(kName, nullptr));
  EXPECT_EQ(getenv("WIN32_ENVIRONMENT_TEST_VALUE"), nullptr);
  EXPECT_EQ(GetEnvironmentVariableW(kName, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(Environment, InvalidNameIsRefused) {
  // A name holding '=' is refused.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
  // A null name is refused on reading as well, with the same error.
  EXPECT_EQ(GetEnvironmentVariableW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
