// The test transmission's rates by name, as the radio tools offer them: the
// names and the SDK's rate codes.
#pragma once

// Rows of a ToolOption table.
#define TOOL_WIFI_RATE_OPTIONS                                                                              \
  {"1", 0}, {"2", 2}, {"5.5", 4}, {"11", 6}, {"6", 139}, {"9", 143}, {"12", 138}, {"18", 142}, {"24", 137}, \
      {"36", 141}, {"48", 136}, {"54", 140}, {"MCS0", 256}, {"MCS1", 257}, {"MCS2", 258}, {"MCS3", 259},    \
      {"MCS4", 260}, {"MCS5", 261}, {"MCS6", 262}, {"MCS7", 263}, {                                         \
    "MCS7_SG", 775                                                                                          \
  }
