/*
 * Checks invoked_name against argv0 values. The result is "qvn" when the last path component,
 * after trailing slashes and "." and without an ".exe" ending, is exactly "qvn". Every other case,
 * including empty, other letter case and "..", gives "quorvane".
 */
#include "core/settings.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

TEST(InvokedName, FileStemDecides) {
  struct Case {
    const char* argv0;
    const char* expected;
  };
  const Case cases[] = {
      {"qvn", "qvn"},
      {"/usr/local/bin/qvn", "qvn"},
      {"./qvn.exe", "qvn"},
      {"quorvane", "quorvane"},
      {"/opt/bin/qvn2", "quorvane"},
      {"QVN", "quorvane"},
      {"qvn/quorvane", "quorvane"},
      {"", "quorvane"},
      {"qvn/", "qvn"},
      {"bin/qvn/.", "qvn"},
      {"qvn.1.2", "quorvane"},
      {".qvn", "quorvane"},
      {"qvn/..", "quorvane"},
      {"/", "quorvane"},
      {".", "quorvane"},
  };
  for (const auto& c : cases) {
    settings_for_startup().argv0 = c.argv0;
    EXPECT_EQ(invoked_name(), c.expected) << c.argv0;
  }
  // argv0 is cleared because the startup settings outlive this test.
  settings_for_startup().argv0.clear();
}

}  // namespace
}  // namespace quorvane::core
