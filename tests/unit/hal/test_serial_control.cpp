// Serial control: port ownership handed out one user at a time, and the serial
// log following its port (the ULP UART's bytes are what the log sink shows).
#include "vexu_hal/vexu_hal_serial_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_test.h"
#include "sim/soc.h"
#include "sim_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;

constexpr int kHalt = sim_test::kHaltExitCode;
// A broken contract caught on the calling thread.
constexpr const char* kCheckOnCaller = "\\[Test\\] vexu_check failed";

// The simulated SoC is set up in the before_start hook, so it already exists when a test body
// first calls serial control.
runtime_test::Options with_soc() {
  runtime_test::Options options;
  options.before_start = [] { sim::soc_init(sim::SocConfig{}); };
  return options;
}

void run(const std::function<void()>& body) { runtime_test::run(body, with_soc()); }
// Used for the crash cases, where EXPECT_EXIT already runs the statement in a child process; the
// other tests go through run.
void run_here(const std::function<void()>& body) { runtime_test::run_here(body, with_soc()); }

// The serial log so far.
std::string serial_log() { return sim::soc_log_capture(); }

TEST(SerialControl, InitRoutesTheLogToTheUlpUartAndLeavesEveryPortFree) {
  run([] {
    // Logged while no handler exists. The check below shows that init does not replay such lines.
    VEXU_LOG_I("Early", "before serial control");
    vexu_hal_serial_control_init();
    VEXU_LOG_I("Late", "after serial control");

    const std::string log = serial_log();
    EXPECT_THAT(log, Not(HasSubstr("before serial control"))) << "no handler was registered yet";
    EXPECT_THAT(log, HasSubstr("[Late] \x1b[0m"
                               "after serial control\r\n"));
    const uint32_t baud = sim::soc_uart_baud(VexuHalSerialIdUlpuart);
    // The tolerance is one percent, 2304 baud either way, so the test does not depend on how the
    // divisor is rounded.
    EXPECT_NEAR(baud, 230400u, 230400u / 100u);
    // The log is using the ULP UART at this point, yet the port is not busy: busy means acquired
    // by a user, and the log gives way to one.
    for (VexuHalSerialId id : {VexuHalSerialIdUsart0, VexuHalSerialIdUart1, VexuHalSerialIdUlpuart}) {
      EXPECT_FALSE(vexu_hal_serial_control_is_busy(id)) << int(id);
    }
  });
}

TEST(SerialControl, APortHasOneUserAtATime) {
  run([] {
    vexu_hal_serial_control_init();
    VexuHalSerialHandle* first = vexu_hal_serial_control_acquire(VexuHalSerialIdUsart0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, VexuHalSerialIdUsart0);
    EXPECT_TRUE(first->in_use);
    // A second request gets a null pointer instead of waiting for the owner, so callers have to
    // check the result.
    EXPECT_EQ(vexu_hal_serial_control_acquire(VexuHalSerialIdUsart0), nullptr);
    EXPECT_TRUE(vexu_hal_serial_control_is_busy(VexuHalSerialIdUsart0));
    EXPECT_FALSE(vexu_hal_serial_control_is_busy(VexuHalSerialIdUart1));
    // Acquiring only hands over the handle; the owner opens the port at the rate it wants.
    vexu_hal_serial_init(first, 115200);

    // The log's port is untouched by another port's owner.
    VEXU_LOG_I("Tag", "still on the log port");
    EXPECT_THAT(serial_log(), HasSubstr("still on the log port"));

    vexu_hal_serial_control_release(first);
    EXPECT_FALSE(vexu_hal_serial_control_is_busy(VexuHalSerialIdUsart0));
    // The same pointer comes back, so a port keeps one handle for good. An old pointer kept after
    // release would therefore refer to the next owner's port.
    EXPECT_EQ(vexu_hal_serial_control_acquire(VexuHalSerialIdUsart0), first);
  });
}

struct Contender {
  VexuHalSerialHandle* got = nullptr;
};

int32_t contend(void* context) {
  // The port is deliberately not released, so exactly one contender can win whatever the order of
  // service.
  static_cast<Contender*>(context)->got = vexu_hal_serial_control_acquire(VexuHalSerialIdUart1);
  return 0;
}

TEST(SerialControl, ConcurrentRequestsAreServedOneByOne) {
  run([] {
    vexu_hal_serial_control_init();
    // Mixed priorities make the order in which the threads run differ from the order in which they
    // were started.
    const VexuThreadPriority priorities[] = {VexuThreadPriorityLow, VexuThreadPriorityNormal, VexuThreadPriorityHigh,
                                             VexuThreadPriorityNormal};
    Contender contenders[4];
    VexuThread* threads[4];
    for (int i = 0; i < 4; ++i) {
      threads[i] = vexu_thread_alloc_ex("Contender", 2048, contend, &contenders[i]);
      vexu_thread_set_priority(threads[i], priorities[i]);
    }
    {
      // All four queue their request before the first is served.
      const int32_t lock = vexu_kernel_lock();
      for (VexuThread* thread : threads) vexu_thread_start(thread);
      // The started threads can run only from here on, with all four ready at the same moment.
      vexu_kernel_restore_lock(lock);
    }
    int owners = 0;
    for (int i = 0; i < 4; ++i) {
      vexu_thread_join(threads[i]);
      // Joining comes before freeing and before reading the result. It also keeps the contenders
      // array, which lives on this stack, valid for as long as a thread may write to it.
      vexu_thread_free(threads[i]);
      if (contenders[i].got != nullptr) {
        ++owners;
        EXPECT_EQ(contenders[i].got->id, VexuHalSerialIdUart1);
      }
    }
    EXPECT_EQ(owners, 1);
  });
}

TEST(SerialControl, TheLogLeavesItsPortWhileAUserHoldsItAndReturnsOnRelease) {
  run([] {
    vexu_hal_serial_control_init();
    VexuHalSerialHandle* ulp = vexu_hal_serial_control_acquire(VexuHalSerialIdUlpuart);
    ASSERT_NE(ulp, nullptr);
    // The port is open while the line is logged, so the line is missing because the log has let go
    // of the port, not because the port is shut.
    vexu_hal_serial_init(ulp, 115200);
    VEXU_LOG_I("Tag", "while held");
    EXPECT_THAT(serial_log(), Not(HasSubstr("while held")));

    // The user calls only release. Since init refuses a port that is already open, release must
    // close it before the log can open it again.
    vexu_hal_serial_control_release(ulp);
    VEXU_LOG_I("Tag", "after release");
    const std::string log = serial_log();
    EXPECT_THAT(log, Not(HasSubstr("while held"))) << "nothing is buffered for the port";
    EXPECT_THAT(log, HasSubstr("after release"));
    // The log returns at its own rate; the user's 115200 does not stick.
    EXPECT_NEAR(sim::soc_uart_baud(VexuHalSerialIdUlpuart), 230400u, 230400u / 100u);
  });
}

TEST(SerialControl, LoggingConfigMovesOrDetachesTheLog) {
  run([] {
    vexu_hal_serial_control_init();

    // To UART1: the ULP UART stops receiving lines.
    vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUart1, 115200);
    VEXU_LOG_I("Tag", "on uart1");
    EXPECT_THAT(serial_log(), Not(HasSubstr("on uart1")));
    // The capture shows only the ULP UART, so the rate is the evidence that UART1 was opened for
    // the log.
    EXPECT_NEAR(sim::soc_uart_baud(VexuHalSerialIdUart1), 115200u, 115200u / 100u);

    // Detached from every port, then back at the top of the accepted range.
    vexu_hal_serial_control_set_logging_config(VexuHalSerialIdMax, 230400);
    // VexuHalSerialIdMax stands for no port here, so this line goes nowhere and is not kept for
    // later.
    VEXU_LOG_I("Tag", "detached");
    vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, 4000000);
    VEXU_LOG_I("Tag", "fast");
    const std::string log = serial_log();
    EXPECT_THAT(log, Not(HasSubstr("detached")));
    EXPECT_THAT(log, HasSubstr("fast"));
    EXPECT_NEAR(sim::soc_uart_baud(VexuHalSerialIdUlpuart), 4000000u, 4000000u / 50u);

    // A port in use cannot take the log; it gets it once released.
    VexuHalSerialHandle* uart1 = vexu_hal_serial_control_acquire(VexuHalSerialIdUart1);
    ASSERT_NE(uart1, nullptr);
    vexu_hal_serial_init(uart1, 115200);
    // Asking for a held port is no error. The setting is remembered, the log leaves the ULP UART
    // as well, and until the release it has no port at all.
    vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUart1, 9600);
    VEXU_LOG_I("Tag", "held elsewhere");
    EXPECT_THAT(serial_log(), Not(HasSubstr("held elsewhere")));
    vexu_hal_serial_control_release(uart1);
    // 9600 is the rate asked for during the hold, not the 115200 the user had set.
    EXPECT_NEAR(sim::soc_uart_baud(VexuHalSerialIdUart1), 9600u, 9600u / 100u);
  });
}

TEST(SerialControl, LoggingConfigBeforeInitHasNoEffect) {
  run([] {
    // With arguments in range, a call before init simply returns. Out of range it still crashes,
    // as a row of BrokenContractsCrash shows, so the range check comes before the test for init.
    vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, 115200);
    VEXU_LOG_I("Tag", "nobody listens");
    EXPECT_EQ(serial_log(), "");
  });
}

TEST(SerialControl, AnEmptyWriteToTheSerialLogIsHarmless) {
  run([] {
    vexu_hal_serial_control_init();
    // The log handler's own write path, with the port up.
    VexuHalSerialHandle* ulp = vexu_hal_serial_control_acquire(VexuHalSerialIdUlpuart);
    vexu_hal_serial_init(ulp, 230400);
    const uint8_t byte = 'x';
    // The serial driver crashes on a transmit of length 0, so the callback has to filter out an
    // empty write itself. The handle is passed as its context.
    vexu_hal_serial_control_log_callback(&byte, 0, ulp);
    vexu_hal_serial_control_log_callback(&byte, 1, ulp);
    // Exact equality holds because acquiring the port took the log off it and nothing was logged
    // before, so the direct writes are all it has carried.
    EXPECT_EQ(serial_log(), "x");
    vexu_hal_serial_control_release(ulp);
    // And a line whose message is empty, through the log.
    VEXU_LOG_I("Tag", "%s", "");
    VEXU_LOG_I("Tag", "after empty");
    EXPECT_THAT(serial_log(), HasSubstr("after empty"));
  });
}

TEST(SerialControl, BrokenContractsCrash) {
  const struct {
    const char* name;
    void (*body)();
    const char* message;
  } cases[] = {
      {"second init",
       [] {
         vexu_hal_serial_control_init();
         vexu_hal_serial_control_init();
       },
       kCheckOnCaller},
      {"acquire before init", [] { (void)vexu_hal_serial_control_acquire(VexuHalSerialIdUart1); }, kCheckOnCaller},
      {"acquire of no port",
       [] {
         vexu_hal_serial_control_init();
         (void)vexu_hal_serial_control_acquire(VexuHalSerialIdMax);
       },
       kCheckOnCaller},
      {"log baud rate above 4,000,000",
       [] {
         vexu_hal_serial_control_init();
         // One above the highest rate accepted; LoggingConfigMovesOrDetachesTheLog uses 4000000
         // itself.
         vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, 4000001);
       },
       kCheckOnCaller},
      {"log baud rate below 9600",
       [] {
         vexu_hal_serial_control_init();
         vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, 9599);
       },
       kCheckOnCaller},
      {"log baud rate out of range before init",
       [] { vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, 4000001); }, kCheckOnCaller},
      {"log port id above 3",
       [] {
         vexu_hal_serial_control_init();
         // VexuHalSerialIdMax is valid for the log, where it detaches it, so the first refused id
         // is 4. Acquire already refuses VexuHalSerialIdMax.
         vexu_hal_serial_control_set_logging_config(static_cast<VexuHalSerialId>(4), 230400);
       },
       kCheckOnCaller},
      {"release of a free handle",
       [] {
         vexu_hal_serial_control_init();
         VexuHalSerialHandle* h = vexu_hal_serial_control_acquire(VexuHalSerialIdUart1);
         vexu_hal_serial_init(h, 115200);
         vexu_hal_serial_control_release(h);
         // The second release reaches the service thread before it is caught, so the expected
         // message carries that thread's name and not the caller's.
         vexu_hal_serial_control_release(h);
       },
       "\\[SerialControlDriver\\] vexu_assert failed"},
  };
  for (const auto& c : cases) {
    // The message is matched as a regular expression, which is why the square brackets in the
    // patterns are escaped.
    EXPECT_EXIT(run_here(c.body), ExitedWithCode(kHalt), c.message) << c.name;
  }
}

}  // namespace
