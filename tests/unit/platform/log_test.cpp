// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"

namespace {

// Sends messages through the logging macros while a LogCapture is in place and compares the
// captured lines, then checks what a failed assertion prints as it ends the process. The messages
// come from a named function so that the prefix can be matched.
void LogSomething(void* p) {
  TLOG_T("new device %p\r\n", p);
  TLOG_Q("ev:%d\n", -7);
  TLOG_Q("plain text");
}

TEST(Log, FormsCarryPrefixAndLiteralEscapes) {
  tavo_test::LogCapture cap;
  LogSomething(reinterpret_cast<void*>(0x1234));
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The prefix holds the function name and the source line.
  EXPECT_EQ(lines[0].rfind("[LogSomething ", 0), 0u) << lines[0];
  // The line break shows up as visible backslash escapes, and only the T form has the __T( )
  // wrapper.
  EXPECT_NE(lines[0].find("]__T(\"new device 0x1234\\r\\n\")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("]\"ev:-7\\n\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("]\"plain text\""), std::string::npos) << lines[2];
  EXPECT_TRUE(cap.Contains("__T(\"new device 0x1234\\r\\n\")"));
}

TEST(Log, LongMessagesAreNotTruncated) {
  tavo_test::LogCapture cap;
  const std::string big(5000, 'x');
  TLOG_Q("%s", big.c_str());
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_NE(cap.Lines()[0].find(big), std::string::npos);
}

TEST(AssertDeathTest, NamesFileAndExpression) {
  // The pattern is a regular expression, hence the escaped plus.
  EXPECT_DEATH(TAVO_ASSERT("src/FrameBucket", 1 + 1 == 3), "src/FrameBucket.*1 \\+ 1 == 3");
}

}  // namespace
