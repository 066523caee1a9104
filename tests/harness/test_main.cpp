// main of every unit-test binary.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Simulated runs start host threads; death tests re-execute the binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
