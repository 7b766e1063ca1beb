#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

// The windows need a QApplication on the test display; listing the tests
// (CTest's discovery) needs none, so the tests register without a display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<QApplication> app;
  if (!GTEST_FLAG_GET(list_tests)) app.emplace(argc, argv);
  return RUN_ALL_TESTS();
}
