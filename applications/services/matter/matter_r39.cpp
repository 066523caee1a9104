// The Matter service. The link's receive thread never takes the stack lock:
// every frame that touches the stack becomes work on the Matter thread, the
// Initialization frame only fills the two providers and wakes start-up.
#include "matter/matter_r39.h"

#include <string.h>

#include <new>

#include "DeviceInfoProviderImpl.h"
#include "PlatformManagerImpl.h"
#include "QZTProviders.h"
#include "app/clusters/on-off-server.h"
#include "app/server/OnboardingCodesUtil.h"
#include "lib/support/CHIPMem.h"
#include "platform/PlatformManager.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"

using chip::DeviceLayer::PlatformMgr;
namespace OnOff = chip::app::Clusters::OnOff;
namespace IdentifyCluster = chip::app::Clusters::Identify;

MatterSrv* matter_global_srv = nullptr;

namespace {

constexpr const char* kTag = "MatterSrv";
constexpr uint32_t kInitializationTimeoutMs = 5000;
constexpr uint32_t kCommissioningWindowSeconds = 900;
constexpr uint8_t kSessionTypePase = 1;
// The status light's colour while identifying: orange.
constexpr Color kIdentifyColor = {0x00, 0xAA, 0xFF, 0xFF};

MatterSrv* srv_of(void* context) {
  vexu_check(context != nullptr);
  return static_cast<MatterSrv*>(context);
}

MatterIntercomFrame blank_frame(MatterIntercomFrameType type) {
  MatterIntercomFrame frame;
  memset(&frame, 0, sizeof frame);
  frame.type = type;
  return frame;
}

void set_switch_work(intptr_t value) {
  (void)OnOffServer::Instance().setOnOffValue(onOffEndpointId,
                                              value != 0 ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id, false);
}

void set_startup_mode_work(intptr_t mode) {
  if (mode >= 0 && mode <= 2) {
    (void)OnOff::Attributes::StartUpOnOff::Set(onOffEndpointId, static_cast<OnOff::StartUpOnOffEnum>(mode));
  } else {
    (void)OnOff::Attributes::StartUpOnOff::SetNull(onOffEndpointId);
  }
}

// On the Matter thread, with the stack lock held by the event loop: the
// window first, then the codes that open it.
void commission_work(intptr_t context) {
  MatterSrv* matter = srv_of(reinterpret_cast<void*>(context));
  (void)chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
      chip::System::Clock::Seconds32(kCommissioningWindowSeconds), chip::CommissioningWindowAdvertisement::kAllSupported);
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypePairingCodes);
  matter_fill_pairing_codes(&frame);
  matter_send_frame(matter, &frame);
}

}  // namespace

void QztFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
  matter_restart_dnssd();
  if (matter_global_srv != nullptr) matter_send_fabric_count_update(matter_global_srv);
}

MatterSrv::MatterSrv()
    : m_intercom_ch(nullptr),
      m_status_lights(static_cast<StatusLights*>(vexu_record_open("status_lights"))),
      m_initialization_received(vexu_semaphore_alloc(1, 0)),
      m_server_init_params(),
      m_fabric_delegate(),
      m_identify(onOffEndpointId, matter_start_blinking, matter_stop_blinking,
                 IdentifyCluster::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 IdentifyCluster::EffectIdentifierEnum::kBlink, IdentifyCluster::EffectVariantEnum::kDefault) {}

CHIP_ERROR MatterSrv::init() {
  CHIP_ERROR err = chip::Platform::MemoryInit();
  if (err != CHIP_NO_ERROR) return err;
  err = PlatformMgr().InitChipStack();
  if (err != CHIP_NO_ERROR) return err;
  PlatformMgr().LockChipStack();
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_handle_frame, this);
  if (vexu_semaphore_acquire(m_initialization_received, vexu_ms_to_ticks(kInitializationTimeoutMs)) != VexuStatusOk) {
    PlatformMgr().UnlockChipStack();
    return CHIP_ERROR_TIMEOUT;
  }
  chip::DeviceLayer::SetDeviceInfoProvider(chip::DeviceLayer::QZT::GetDeviceInfoProvider());
  chip::DeviceLayer::SetDeviceInstanceInfoProvider(chip::DeviceLayer::QZT::GetDeviceInstanceInfoProvider());
  chip::DeviceLayer::SetCommissionableDataProvider(chip::DeviceLayer::QZT::GetCommissionableDataProvider());
  chip::Credentials::SetDeviceAttestationCredentialsProvider(
      chip::Credentials::QZT::GetDeviceAttestationCredentialsProvider());
  err = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
  if (err == CHIP_NO_ERROR) err = chip::Server::GetInstance().Init(m_server_init_params);
  if (err != CHIP_NO_ERROR) {
    PlatformMgr().UnlockChipStack();
    return err;
  }
  chip::DeviceLayer::QZT::GetDeviceInfoProvider()->SetStorageDelegate(
      &chip::Server::GetInstance().GetPersistentStorage());
  (void)PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this));
  (void)chip::Server::GetInstance().GetFabricTable().AddFabricDelegate(&m_fabric_delegate);
  matter_send_current_state(this);
  matter_send_fabric_count_update(this);
  MatterIntercomFrame ready = blank_frame(MatterIntercomFrameTypeBackendReady);
  matter_send_frame(this, &ready);
  PlatformMgr().UnlockChipStack();
  return CHIP_NO_ERROR;
}

extern "C" int32_t matter_srv(void*) {
  void* memory = pvPortMalloc(sizeof(MatterSrv));
  MatterSrv* matter = new (memory) MatterSrv();
  matter_global_srv = matter;
  const CHIP_ERROR err = matter->init();
  if (err != CHIP_NO_ERROR) {
    VEXU_LOG_E(kTag, "Failed to start: 0x%lx", static_cast<unsigned long>(err.AsInteger()));
    vexu_thread_suspend(vexu_thread_get_current_id());
    return 0;
  }
  PlatformMgr().RunEventLoop();
  return 0;
}

void matter_handle_frame(const void* data, size_t size, void* context) {
  vexu_check(data != nullptr);
  vexu_check(size == sizeof(MatterIntercomFrame));
  MatterSrv* matter = srv_of(context);
  const auto* frame = static_cast<const MatterIntercomFrame*>(data);
  switch (frame->type) {
    case MatterIntercomFrameTypeInitialization: {
      VEXU_LOG_D(kTag, "Initialization frame");
      const MatterIntercomInitializationFrame& init = frame->initialization;
      if (init.cd_certificate_length > MATTER_CD_CERTIFICATE_SIZE) {
        // The declaration cannot be longer than its field: none is stored,
        // so attestation fails visibly instead of reading past the frame.
        VEXU_LOG_E(kTag, "Invalid certification declaration length %u", static_cast<unsigned>(init.cd_certificate_length));
      } else {
        chip::Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(init.cd_certificate,
                                                                              init.cd_certificate_length);
      }
      (void)chip::DeviceLayer::QZT::GetDeviceInstanceInfoProviderImpl().SetHardwareVersion(init.hardware_version_num,
                                                                                          init.hardware_version_str);
      vexu_check(vexu_semaphore_release(matter->m_initialization_received) == VexuStatusOk);
      break;
    }
    case MatterIntercomFrameTypeSwitchState:
      VEXU_LOG_D(kTag, "SwitchState frame");
      // Any byte but 0 is on (read as a byte: the peer may send any).
      (void)PlatformMgr().ScheduleWork(set_switch_work, frame->frame_of_any_type[0] != 0 ? 1 : 0);
      break;
    case MatterIntercomFrameTypeSwitchStartupMode:
      VEXU_LOG_D(kTag, "SwitchStartupMode frame");
      (void)PlatformMgr().ScheduleWork(set_startup_mode_work, frame->startup.mode);
      break;
    case MatterIntercomFrameTypeReset:
      VEXU_LOG_D(kTag, "Reset frame");
      chip::Server::GetInstance().ScheduleFactoryReset();
      break;
    case MatterIntercomFrameTypeCommission:
      VEXU_LOG_D(kTag, "Commission frame");
      (void)PlatformMgr().ScheduleWork(commission_work, reinterpret_cast<intptr_t>(matter));
      break;
    default:
      VEXU_LOG_E(kTag, "Other side is using a different Intercom protocol version");
      break;
  }
}

void matter_fill_pairing_codes(MatterIntercomFrame* frame) {
  vexu_assert(frame != nullptr);
  const chip::RendezvousInformationFlags onNetwork(chip::RendezvousInformationFlag::kOnNetwork);
  chip::MutableCharSpan qr(frame->codes.qr_code, sizeof frame->codes.qr_code);
  if (GetQRCode(qr, onNetwork) != CHIP_NO_ERROR) memset(frame->codes.qr_code, 0, sizeof frame->codes.qr_code);
  chip::MutableCharSpan manual(frame->codes.manual_code, sizeof frame->codes.manual_code);
  if (GetManualPairingCode(manual, onNetwork) != CHIP_NO_ERROR) {
    memset(frame->codes.manual_code, 0, sizeof frame->codes.manual_code);
  }
  matter_hyphenate_manual_code(frame->codes.manual_code, sizeof frame->codes.manual_code);
}

void matter_send_frame(MatterSrv* matter, const MatterIntercomFrame* frame) {
  vexu_assert(matter != nullptr && frame != nullptr);
  vexu_check(intercom_tx(matter->m_intercom_ch, frame, sizeof *frame, VexuWaitForever) == sizeof *frame);
}

void matter_send_state_update(MatterSrv* matter, bool value) {
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypeSwitchState);
  frame.switch_state.value = value;
  matter_send_frame(matter, &frame);
}

void matter_send_fabric_count_update(MatterSrv* matter) {
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypeFabricCountUpdate);
  frame.fabric_count.fabric_count = chip::Server::GetInstance().GetFabricTable().FabricCount();
  matter_send_frame(matter, &frame);
}

void matter_send_commission_status(MatterSrv* matter, MatterCommissioningStatus status) {
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypeCommissionStatus);
  frame.commission_status.status = status;
  matter_send_frame(matter, &frame);
}

void matter_send_current_state(MatterSrv* matter) {
  bool on = false;
  if (OnOffServer::Instance().getOnOffValue(onOffEndpointId, &on) == chip::Protocols::InteractionModel::Status::Success) {
    matter_send_state_update(matter, on);
  }
}

void matter_restart_dnssd() {
  chip::DeviceLayer::ChipDeviceEvent event{};
  event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
  PlatformMgr().PostEventOrDie(&event);
}

void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t context) {
  MatterSrv* matter = srv_of(reinterpret_cast<void*>(context));
  switch (event->Type) {
    case chip::DeviceLayer::DeviceEventType::kSecureSessionEstablished:
      if (event->SecureSessionEstablished.SecureSessionType == kSessionTypePase) {
        VEXU_LOG_D(kTag, "PASE established");
        matter_send_commission_status(matter, MatterCommissioningStatusStarted);
      }
      break;
    case chip::DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
      VEXU_LOG_D(kTag, "Fail-safe expired");
      matter_send_commission_status(matter, MatterCommissioningStatusFailed);
      break;
    case chip::DeviceLayer::DeviceEventType::kCommissioningComplete:
      VEXU_LOG_D(kTag, "Commissioning complete");
      matter_restart_dnssd();
      matter_send_commission_status(matter, MatterCommissioningStatusComplete);
      matter_send_fabric_count_update(matter);
      break;
    default:
      break;
  }
}

void matter_start_blinking(Identify* identify) {
  vexu_assert(identify != nullptr);
  if (matter_global_srv != nullptr) {
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, kIdentifyColor);
  }
}

void matter_stop_blinking(Identify* identify) {
  vexu_assert(identify != nullptr);
  if (matter_global_srv != nullptr) {
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kIdentifyColor);
  }
}

void matter_hyphenate_manual_code(char* buffer, size_t size) {
  static constexpr size_t pattern[] = {4, 3};
  vexu_check(buffer != nullptr && size >= MATTER_MANUAL_CODE_SIZE);
  size_t length = strnlen(buffer, size);
  vexu_check(length == 0 || length == 11 || length == 21);
  size_t at = 0;
  for (size_t step = 0;; ++step) {
    at += pattern[step % 2];
    if (at >= length) break;
    memmove(buffer + at + 1, buffer + at, length - at + 1);
    buffer[at] = '-';
    ++at;
    ++length;
  }
}

void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t, uint16_t,
                                       uint8_t* value) {
  MatterSrv* matter = matter_global_srv;
  if (matter == nullptr || matter->m_intercom_ch == nullptr) return;
  if (attributePath.mClusterId == OnOff::Id && attributePath.mAttributeId == OnOff::Attributes::OnOff::Id) {
    matter_send_state_update(matter, value != nullptr && value[0] != 0);
  }
}
