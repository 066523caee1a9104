// The vector table of the application core, as the chip's start-up file
// binds it: every exception and interrupt line to the handler of its fixed
// name. The names are weak references, so a handler that the program does not
// define leaves its vector empty (an exception taken there stops the
// simulation, as the default handler would park the chip).
#include "sim/startup.h"

#include "sim/core.h"
#include "sim/cortex_m.h"

extern "C" {
// The weak attribute lets the link succeed when the program has no such function; its address is
// then null. Without it, one undefined handler would fail the whole link. The C linkage of this
// block matters as much: a handler compiled as C++ without extern "C" gets a mangled name, does
// not match, and leaves its vector empty with no message from the linker.
void NMI_Handler(void) __attribute__((weak));
// On ELF targets a weak reference does not pull an object out of a static library. A handler that
// lives in one is bound only when something else brings its object into the link.
void HardFault_Handler(void) __attribute__((weak));
void MemManage_Handler(void) __attribute__((weak));
void BusFault_Handler(void) __attribute__((weak));
void UsageFault_Handler(void) __attribute__((weak));
// The exception numbers jump here, from 6 for UsageFault to 11, and later from 12 to 14. Numbers 7
// to 10 and 13 are reserved on a Cortex-M4, so they have neither a name here nor a row in the
// table.
void SVC_Handler(void) __attribute__((weak));
void DebugMon_Handler(void) __attribute__((weak));
void PendSV_Handler(void) __attribute__((weak));
// The last of the core's own exceptions. It belongs to no interrupt line, so the 16 + n rule does
// not apply and its row holds 15 directly.
void SysTick_Handler(void) __attribute__((weak));
void IRQ000_Handler(void) __attribute__((weak));
void IRQ001_Handler(void) __attribute__((weak));
void IRQ002_Handler(void) __attribute__((weak));
void IRQ003_Handler(void) __attribute__((weak));
void IRQ004_Handler(void) __attribute__((weak));
void IRQ005_Handler(void) __attribute__((weak));
void IRQ006_Handler(void) __attribute__((weak));
void IRQ007_Handler(void) __attribute__((weak));
void IRQ008_Handler(void) __attribute__((weak));
void IRQ009_Handler(void) __attribute__((weak));
void IRQ010_Handler(void) __attribute__((weak));
void IRQ011_Handler(void) __attribute__((weak));
void IRQ012_Handler(void) __attribute__((weak));
void IRQ013_Handler(void) __attribute__((weak));
void IRQ014_Handler(void) __attribute__((weak));
void IRQ015_Handler(void) __attribute__((weak));
void IRQ016_Handler(void) __attribute__((weak));
void IRQ017_Handler(void) __attribute__((weak));
void IRQ018_Handler(void) __attribute__((weak));
void IRQ019_Handler(void) __attribute__((weak));
void IRQ020_Handler(void) __attribute__((weak));
void IRQ021_Handler(void) __attribute__((weak));
void IRQ022_Handler(void) __attribute__((weak));
void IRQ023_Handler(void) __attribute__((weak));
void IRQ024_Handler(void) __attribute__((weak));
void IRQ025_Handler(void) __attribute__((weak));
void IRQ026_Handler(void) __attribute__((weak));
void IRQ027_Handler(void) __attribute__((weak));
void IRQ028_Handler(void) __attribute__((weak));
void IRQ029_Handler(void) __attribute__((weak));
void IRQ030_Handler(void) __attribute__((weak));
void IRQ031_Handler(void) __attribute__((weak));
void IRQ032_Handler(void) __attribute__((weak));
void IRQ033_Handler(void) __attribute__((weak));
void IRQ034_Handler(void) __attribute__((weak));
void HIF1_IRQHandler(void) __attribute__((weak));
void HIF2_IRQHandler(void) __attribute__((weak));
void IRQ037_Handler(void) __attribute__((weak));
void IRQ038_Handler(void) __attribute__((weak));
void IRQ039_Handler(void) __attribute__((weak));
void IRQ040_Handler(void) __attribute__((weak));
void IRQ041_Handler(void) __attribute__((weak));
void IRQ042_Handler(void) __attribute__((weak));
void IRQ043_Handler(void) __attribute__((weak));
void IRQ044_Handler(void) __attribute__((weak));
void IRQ045_Handler(void) __attribute__((weak));
void IRQ046_Handler(void) __attribute__((weak));
void IRQ047_Handler(void) __attribute__((weak));
void IRQ048_Handler(void) __attribute__((weak));
void IRQ049_Handler(void) __attribute__((weak));
void IRQ050_Handler(void) __attribute__((weak));
void IRQ051_Handler(void) __attribute__((weak));
void IRQ052_Handler(void) __attribute__((weak));
void IRQ053_Handler(void) __attribute__((weak));
void IRQ054_Handler(void) __attribute__((weak));
void IRQ055_Handler(void) __attribute__((weak));
void IRQ056_Handler(void) __attribute__((weak));
void IRQ057_Handler(void) __attribute__((weak));
void IRQ058_Handler(void) __attribute__((weak));
void IRQ059_Handler(void) __attribute__((weak));
void IRQ060_Handler(void) __attribute__((weak));
void IRQ061_Handler(void) __attribute__((weak));
void IRQ062_Handler(void) __attribute__((weak));
void IRQ063_Handler(void) __attribute__((weak));
void IRQ064_Handler(void) __attribute__((weak));
void IRQ065_Handler(void) __attribute__((weak));
void IRQ066_Handler(void) __attribute__((weak));
void IRQ067_Handler(void) __attribute__((weak));
void IRQ068_Handler(void) __attribute__((weak));
void IRQ069_Handler(void) __attribute__((weak));
void IRQ070_Handler(void) __attribute__((weak));
void IRQ071_Handler(void) __attribute__((weak));
void IRQ072_Handler(void) __attribute__((weak));
void IRQ073_Handler(void) __attribute__((weak));
void IRQ074_Handler(void) __attribute__((weak));
void IRQ075_Handler(void) __attribute__((weak));
void IRQ076_Handler(void) __attribute__((weak));
void IRQ077_Handler(void) __attribute__((weak));
void IRQ078_Handler(void) __attribute__((weak));
void IRQ079_Handler(void) __attribute__((weak));
void IRQ080_Handler(void) __attribute__((weak));
void IRQ081_Handler(void) __attribute__((weak));
void IRQ082_Handler(void) __attribute__((weak));
void IRQ083_Handler(void) __attribute__((weak));
void IRQ084_Handler(void) __attribute__((weak));
void IRQ085_Handler(void) __attribute__((weak));
void IRQ086_Handler(void) __attribute__((weak));
void IRQ087_Handler(void) __attribute__((weak));
void IRQ088_Handler(void) __attribute__((weak));
void IRQ089_Handler(void) __attribute__((weak));
void IRQ090_Handler(void) __attribute__((weak));
void IRQ091_Handler(void) __attribute__((weak));
void IRQ092_Handler(void) __attribute__((weak));
void IRQ093_Handler(void) __attribute__((weak));
void IRQ094_Handler(void) __attribute__((weak));
void IRQ095_Handler(void) __attribute__((weak));
}

namespace sim {

namespace {

// Ties one exception number to one handler. The rows can be constexpr because a function's address
// is a valid constant initialiser, even though for a weak function the linker or loader decides
// whether it is null.
struct FirmwareVector {
  unsigned exception;  // exception number (16 + n for interrupt line n)
  const char* name;    // the handler's name
  // Bound by the identifier in the row, not looked up through the text beside it. Renaming a
  // handler therefore means changing its declaration and this column together.
  Handler handler;     // nullptr when the program does not define it
};

// Exceptions 2-15 by their handler names, then interrupt lines 0-95.
constexpr FirmwareVector kFirmwareVectors[] = {
    {2, "NMI_Handler", NMI_Handler},
    {3, "HardFault_Handler", HardFault_Handler},
    {4, "MemManage_Handler", MemManage_Handler},
    {5, "BusFault_Handler", BusFault_Handler},
    {6, "UsageFault_Handler", UsageFault_Handler},
    {11, "SVC_Handler", SVC_Handler},
    {12, "DebugMon_Handler", DebugMon_Handler},
    {14, "PendSV_Handler", PendSV_Handler},
    {15, "SysTick_Handler", SysTick_Handler},
    {16, "IRQ000_Handler", IRQ000_Handler},
    {17, "IRQ001_Handler", IRQ001_Handler},
    {18, "IRQ002_Handler", IRQ002_Handler},
    {19, "IRQ003_Handler", IRQ003_Handler},
    {20, "IRQ004_Handler", IRQ004_Handler},
    {21, "IRQ005_Handler", IRQ005_Handler},
    {22, "IRQ006_Handler", IRQ006_Handler},
    {23, "IRQ007_Handler", IRQ007_Handler},
    {24, "IRQ008_Handler", IRQ008_Handler},
    {25, "IRQ009_Handler", IRQ009_Handler},
    {26, "IRQ010_Handler", IRQ010_Handler},
    {27, "IRQ011_Handler", IRQ011_Handler},
    {28, "IRQ012_Handler", IRQ012_Handler},
    {29, "IRQ013_Handler", IRQ013_Handler},
    {30, "IRQ014_Handler", IRQ014_Handler},
    {31, "IRQ015_Handler", IRQ015_Handler},
    {32, "IRQ016_Handler", IRQ016_Handler},
    {33, "IRQ017_Handler", IRQ017_Handler},
    {34, "IRQ018_Handler", IRQ018_Handler},
    {35, "IRQ019_Handler", IRQ019_Handler},
    {36, "IRQ020_Handler", IRQ020_Handler},
    {37, "IRQ021_Handler", IRQ021_Handler},
    {38, "IRQ022_Handler", IRQ022_Handler},
    {39, "IRQ023_Handler", IRQ023_Handler},
    {40, "IRQ024_Handler", IRQ024_Handler},
    {41, "IRQ025_Handler", IRQ025_Handler},
    {42, "IRQ026_Handler", IRQ026_Handler},
    {43, "IRQ027_Handler", IRQ027_Handler},
    {44, "IRQ028_Handler", IRQ028_Handler},
    {45, "IRQ029_Handler", IRQ029_Handler},
    {46, "IRQ030_Handler", IRQ030_Handler},
    {47, "IRQ031_Handler", IRQ031_Handler},
    {48, "IRQ032_Handler", IRQ032_Handler},
    {49, "IRQ033_Handler", IRQ033_Handler},
    {50, "IRQ034_Handler", IRQ034_Handler},
    {51, "HIF1_IRQHandler", HIF1_IRQHandler},
    {52, "HIF2_IRQHandler", HIF2_IRQHandler},
    {53, "IRQ037_Handler", IRQ037_Handler},
    {54, "IRQ038_Handler", IRQ038_Handler},
    {55, "IRQ039_Handler", IRQ039_Handler},
    {56, "IRQ040_Handler", IRQ040_Handler},
    {57, "IRQ041_Handler", IRQ041_Handler},
    {58, "IRQ042_Handler", IRQ042_Handler},
    {59, "IRQ043_Handler", IRQ043_Handler},
    {60, "IRQ044_Handler", IRQ044_Handler},
    {61, "IRQ045_Handler", IRQ045_Handler},
    {62, "IRQ046_Handler", IRQ046_Handler},
    {63, "IRQ047_Handler", IRQ047_Handler},
    {64, "IRQ048_Handler", IRQ048_Handler},
    {65, "IRQ049_Handler", IRQ049_Handler},
    {66, "IRQ050_Handler", IRQ050_Handler},
    {67, "IRQ051_Handler", IRQ051_Handler},
    {68, "IRQ052_Handler", IRQ052_Handler},
    {69, "IRQ053_Handler", IRQ053_Handler},
    {70, "IRQ054_Handler", IRQ054_Handler},
    {71, "IRQ055_Handler", IRQ055_Handler},
    {72, "IRQ056_Handler", IRQ056_Handler},
    {73, "IRQ057_Handler", IRQ057_Handler},
    {74, "IRQ058_Handler", IRQ058_Handler},
    {75, "IRQ059_Handler", IRQ059_Handler},
    {76, "IRQ060_Handler", IRQ060_Handler},
    {77, "IRQ061_Handler", IRQ061_Handler},
    {78, "IRQ062_Handler", IRQ062_Handler},
    {79, "IRQ063_Handler", IRQ063_Handler},
    {80, "IRQ064_Handler", IRQ064_Handler},
    {81, "IRQ065_Handler", IRQ065_Handler},
    {82, "IRQ066_Handler", IRQ066_Handler},
    {83, "IRQ067_Handler", IRQ067_Handler},
    {84, "IRQ068_Handler", IRQ068_Handler},
    {85, "IRQ069_Handler", IRQ069_Handler},
    {86, "IRQ070_Handler", IRQ070_Handler},
    {87, "IRQ071_Handler", IRQ071_Handler},
    {88, "IRQ072_Handler", IRQ072_Handler},
    {89, "IRQ073_Handler", IRQ073_Handler},
    {90, "IRQ074_Handler", IRQ074_Handler},
    {91, "IRQ075_Handler", IRQ075_Handler},
    {92, "IRQ076_Handler", IRQ076_Handler},
    {93, "IRQ077_Handler", IRQ077_Handler},
    {94, "IRQ078_Handler", IRQ078_Handler},
    {95, "IRQ079_Handler", IRQ079_Handler},
    {96, "IRQ080_Handler", IRQ080_Handler},
    {97, "IRQ081_Handler", IRQ081_Handler},
    {98, "IRQ082_Handler", IRQ082_Handler},
    {99, "IRQ083_Handler", IRQ083_Handler},
    {100, "IRQ084_Handler", IRQ084_Handler},
    {101, "IRQ085_Handler", IRQ085_Handler},
    {102, "IRQ086_Handler", IRQ086_Handler},
    {103, "IRQ087_Handler", IRQ087_Handler},
    {104, "IRQ088_Handler", IRQ088_Handler},
    {105, "IRQ089_Handler", IRQ089_Handler},
    {106, "IRQ090_Handler", IRQ090_Handler},
    {107, "IRQ091_Handler", IRQ091_Handler},
    {108, "IRQ092_Handler", IRQ092_Handler},
    {109, "IRQ093_Handler", IRQ093_Handler},
    {110, "IRQ094_Handler", IRQ094_Handler},
    {111, "IRQ095_Handler", IRQ095_Handler},
};

}  // namespace

// Hands each handler the program defines to set_vector. A program that defines only
// SysTick_Handler and HIF1_IRQHandler causes two calls, for exceptions 15 and 51. The exception
// numbers in the table are all different, so no row replaces another and the order of the rows has
// no effect on the result.
void install_firmware_vectors() {
  for (const FirmwareVector& vector : kFirmwareVectors) {
    // This test depends on the weak declarations: for an ordinary function the compiler may assume
    // a non-null address and drop the comparison. A row without a handler makes no call at all, so
    // this function does not clear a vector that was set earlier by other means.
    if (vector.handler != nullptr) set_vector(vector.exception, vector.handler);
  }
}

}  // namespace sim
