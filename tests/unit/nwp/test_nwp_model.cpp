// The network processor under the SDK: its start, the common flash's NOR
// cells and request pieces, the call log, and the state folder.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "nwp_test_support.h"
#include "sim/state_file.h"
#include "sl_si91x_driver.h"
#include "vexu/core/semaphore.h"

namespace {

size_t count_calls(const char* call) {
  size_t n = 0;
  for (const auto& r : sim::nwp::call_log()) n += r.call == call;
  return n;
}

}  // namespace

TEST(NwpModel, EveryCallFailsBeforeTheStart) {
  nwp_test::run(
      [] {
        uint8_t b[4];
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, b), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sim::nwp::boot_state(), sim::nwp::BootState::NotStarted);
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(sim::nwp::boot_state(), sim::nwp::BootState::Started);
        sim::nwp::BootConfig c = sim::nwp::boot_config();
        EXPECT_EQ(c.boot_option, 0x31u);
        EXPECT_EQ(c.coex_mode, 13u);
        EXPECT_EQ(c.ble_feature_bit_map, 0xE81E1A50u);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, b), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, b), SL_STATUS_NOT_INITIALIZED);
      },
      false);
}

TEST(NwpModel, CommonFlashIsNorInPiecesOf1400) {
  nwp_test::run([] {
    static uint8_t data[3000];
    memset(data, 0xF0, sizeof data);
    sim::nwp::clear_call_log();
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x100, data, sizeof data, 0), SL_STATUS_OK);
    EXPECT_EQ(count_calls("sl_si91x_command_to_write_common_flash"), 3u) << "1400 + 1400 + 200";
    memset(data, 0x3C, sizeof data);
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x100, data, 1, 0), SL_STATUS_OK);
    EXPECT_EQ(nwp_test::flash(0x100, 2), (std::vector<uint8_t>{0x30, 0xF0})) << "a write ANDs bits";
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, data, 0, 0), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x5FFF, data, 2, 0), SL_STATUS_INVALID_PARAMETER);

    // Erase clears whole sectors: 0x1100 in the second sector clears 0x1000-0x1FFF.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x1100, nullptr, 1, 1), SL_STATUS_OK);
    EXPECT_TRUE(nwp_test::erased(0x1000, 0x1000));
    EXPECT_FALSE(nwp_test::erased(0x0C00, 0x100)) << "the first sector keeps its data";

    static uint8_t back[3000];
    sim::nwp::clear_call_log();
    ASSERT_EQ(sl_si91x_command_to_read_common_flash(0, sizeof back, back), SL_STATUS_OK);
    EXPECT_EQ(count_calls("sl_si91x_command_to_read_common_flash"), 3u);

    // A failure injected for the second piece stops the request there.
    sim::nwp::fail("sl_si91x_command_to_read_common_flash", 0x10035, 1);
    sim::nwp::clear_call_log();
    ASSERT_EQ(sl_si91x_command_to_read_common_flash(0, 100, back), 0x10035u);
    EXPECT_EQ(sim::nwp::call_log().back().params, "address=0x0 length=100");
  });
}

// The flash and the root key live in the state folder and come back.
TEST(NwpModel, StateFolderKeepsFlashAndRootKey) {
  char dir[] = "/tmp/nwp-state-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  nwp_test::run([&] {
    sim::set_state_dir(folder);
    uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x10, data, 4, 0), SL_STATUS_OK);
    sim::nwp::device_root_key();
  });
  auto flash = sim::state_file_read(folder + "/nwp_common_flash.bin");
  auto key = sim::state_file_read(folder + "/nwp_device_key.bin");
  ASSERT_TRUE(flash && key);
  EXPECT_EQ(flash->size(), sim::nwp::kFlashSize);
  EXPECT_EQ((*flash)[0x10], 1);
  EXPECT_EQ((*flash)[0x0F], 0xFF);
  EXPECT_EQ(key->size(), 32u);
  nwp_test::run([&] {
    sim::set_state_dir(folder);
    uint8_t b[4];
    ASSERT_EQ(sl_si91x_command_to_read_common_flash(0x10, 4, b), SL_STATUS_OK);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(sim::nwp::device_root_key(), *key);
  });
  std::string cmd = "rm -rf " + folder;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

// Frames from the air wait in the processor's receive buffer until the SDK
// takes them; what does not fit is dropped and counted, so a flood that the
// SDK cannot keep up with costs the buffer's size and no more.
TEST(NwpModel, TheReceiveBufferHoldsItsSizeAndDropsTheRest) {
  nwp_test::run(
      [] {
        constexpr size_t kFrame = 1000;
        constexpr size_t kFits = sim::nwp::kRxBufferSize / kFrame;
        for (size_t i = 0; i < kFits + 5; ++i) {
          EXPECT_EQ(sim::nwp::raise_received_frame({0x7FFF0001, std::vector<uint8_t>(kFrame, uint8_t(i))}), i < kFits)
              << "frame " << i;
        }
        sim::nwp::RxBufferStats rx = sim::nwp::rx_buffer_stats();
        EXPECT_EQ(rx.used, kFits * kFrame);
        EXPECT_EQ(rx.received, kFits);
        EXPECT_EQ(rx.dropped, 5u);
        // Taking a frame makes room for one more, in order.
        sim::nwp::Event taken;
        ASSERT_TRUE(sim::nwp::take_event(&taken));
        EXPECT_EQ(taken.data, std::vector<uint8_t>(kFrame, 0));
        EXPECT_TRUE(sim::nwp::raise_received_frame({0x7FFF0001, std::vector<uint8_t>(kFrame, 0xAA)}));
        EXPECT_EQ(sim::nwp::rx_buffer_stats().used, kFits * kFrame);
        // Other events never count against it.
        sim::nwp::raise_event({0x90, std::vector<uint8_t>(kFrame)});
        EXPECT_EQ(sim::nwp::rx_buffer_stats().used, kFits * kFrame);
      },
      false);
}

// The data path's frames go in a queue of their own: a frame to send is
// answered while a command is still in work, not after it.
TEST(NwpModel, AFrameToSendDoesNotWaitBehindACommandInWork) {
  nwp_test::run([] {
    std::mutex mutex;
    std::condition_variable changed;
    bool frame_sent = false;
    std::atomic<bool> sent_during_command{false};
    // The command's work waits for the frame; a generous limit ends it when
    // the frame waits behind it instead.
    ASSERT_TRUE(sim::nwp::at_call("sl_si91x_command_to_read_common_flash", false, [&] {
      std::unique_lock lock(mutex);
      sent_during_command = changed.wait_for(lock, std::chrono::seconds(10), [&] { return frame_sent; });
    }));
    ASSERT_TRUE(sim::nwp::at_call("sl_wifi_send_raw_data_frame", true, [&] {
      std::lock_guard lock(mutex);
      frame_sent = true;
      changed.notify_all();
    }));
    VexuSemaphore* done = vexu_semaphore_alloc(1, 0);
    // Above this thread: the command is submitted before the frame.
    runtime_test::start_thread(
        "Command",
        [&] {
          uint8_t b[4];
          EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 4, b), SL_STATUS_OK);
          (void)vexu_semaphore_release(done);
        },
        VexuThreadPriorityHigh);
    const uint8_t frame[64] = {};
    (void)sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame);
    ASSERT_EQ(vexu_semaphore_acquire(done, VexuWaitForever), VexuStatusOk);
    EXPECT_TRUE(sent_during_command);
    vexu_semaphore_free(done);
  });
}
