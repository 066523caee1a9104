// The Matter service's receive handler against a running stack whose thread
// is held busy: however many frames the link's receive thread hands over
// meanwhile, none is lost that matters (the last switch state, a Reset) and
// none stops the device. The channel is not open, so nothing is sent.
#include <cstring>
#include <new>

#include "QZTProviders.h"
#include "app/clusters/on-off-server.h"
#include "app/server/Server.h"
#include "matter/matter_r39.h"
#include "matter_test_support.h"
#include "vexu/core/memmgr.h"

namespace {

using namespace chip;
using matter_test::MatterThread;
using matter_test::on_matter_thread;
using matter_test::PlatformMgr;
using matter_test::stored;

MatterIntercomFrame frame_of(MatterIntercomFrameType type) {
  MatterIntercomFrame f;
  memset(&f, 0, sizeof f);
  f.type = type;
  return f;
}

MatterIntercomFrame switch_frame(bool on) {
  MatterIntercomFrame f = frame_of(MatterIntercomFrameTypeSwitchState);
  f.switch_state.value = on;
  return f;
}

// A started server with two fabrics, the service's fabric delegate on it,
// and a way to keep the Matter thread busy.
struct Service {
  MatterThread matter;
  MatterSrv* srv = nullptr;
  CommonCaseDeviceServerInitParams params;
  VexuSemaphore* release = vexu_semaphore_alloc(1, 0);

  Service() {
    vexu_record_create("status_lights", nullptr);
    srv = new (pvPortMalloc(sizeof(MatterSrv))) MatterSrv();
    on_matter_thread([this] {
      ASSERT_EQ(params.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
      ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
      FabricTable& fabrics = Server::GetInstance().GetFabricTable();
      (void)fabrics.AddFabricDelegate(&srv->m_fabric_delegate);
      for (uint64_t id : {11u, 12u}) {
        ASSERT_EQ(fabrics.AddNewPendingFabric(id, 1, 0xFFF1, nullptr), CHIP_NO_ERROR);
        ASSERT_EQ(fabrics.CommitPendingFabricData(), CHIP_NO_ERROR);
      }
    });
  }
  // The Matter thread waits in a piece of work until `resume`.
  void hold() {
    ASSERT_EQ(PlatformMgr().ScheduleWork(
                  [](intptr_t arg) { vexu_semaphore_acquire(reinterpret_cast<VexuSemaphore*>(arg), VexuWaitForever); },
                  reinterpret_cast<intptr_t>(release)),
              CHIP_NO_ERROR);
  }
  void resume() {
    vexu_semaphore_release(release);
    on_matter_thread([] {});
  }
  void receive(const MatterIntercomFrame& f) { matter_handle_frame(&f, sizeof f, srv); }
  bool light() {
    bool on = false;
    on_matter_thread([&] {
      EXPECT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), Protocols::InteractionModel::Status::Success);
    });
    return on;
  }
};

// A Reset behind a busy Matter thread, then far more switch states than the
// stack's queue holds: the reset removes both fabrics and erases the store
// (its fabric list among it), and the light ends in the last state sent.
TEST(MatterService, AFloodBehindABusyStackKeepsTheResetAndTheLastSwitchState) {
  matter_test::run([] {
    runtime_test::LogCapture log;
    Service service;
    ASSERT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 2u);
    service.hold();
    service.receive(frame_of(MatterIntercomFrameTypeReset));
    for (int i = 0; i < 200; ++i) service.receive(switch_frame(i % 2 == 0));
    service.receive(frame_of(MatterIntercomFrameTypeSwitchStartupMode));  // mode 0: off
    service.resume();
    EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0u);
    EXPECT_TRUE(log.has("\b[DL] Performing factory reset"));
    EXPECT_FALSE(stored(0x87321)) << "the boot count went with the configuration";
    EXPECT_FALSE(service.light()) << "the last of the 200 was off";
    service.hold();
    for (int i = 0; i < 100; ++i) service.receive(switch_frame(i % 2 != 0));
    service.resume();
    EXPECT_TRUE(service.light());
  });
}

// Once start-up has taken the Initialization frame the stack reads the
// hardware version: a later frame's version is set on the Matter thread, not
// under it by the receive thread.
TEST(MatterService, ALaterHardwareVersionIsSetOnTheMatterThread) {
  matter_test::run([] {
    Service service;
    auto& provider = DeviceLayer::QZT::GetDeviceInstanceInfoProviderImpl();
    ASSERT_EQ(provider.SetHardwareVersion(3, "rev C"), CHIP_NO_ERROR);
    service.srv->m_initialization_taken.store(true);
    MatterIntercomFrame init = frame_of(MatterIntercomFrameTypeInitialization);
    init.initialization.hardware_version_num = 4;
    memcpy(init.initialization.hardware_version_str, "rev D", 5);
    service.hold();
    service.receive(init);
    char text[20];
    uint16_t number = 0;
    ASSERT_EQ(provider.GetHardwareVersion(number), CHIP_NO_ERROR);
    EXPECT_EQ(number, 3u) << "changed while the Matter thread was busy";
    service.resume();
    ASSERT_EQ(provider.GetHardwareVersion(number), CHIP_NO_ERROR);
    EXPECT_EQ(number, 4u);
    ASSERT_EQ(provider.GetHardwareVersionString(text, sizeof text), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "rev D");
  });
}

}  // namespace
