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

// For callbacks that are not handed the service: fabric removal, identify and attribute changes.
// They test it for null, since they can be called before the service exists. It is set before
// init() runs and never cleared.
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

// memset rather than member initialisers: all 538 bytes go over the link, so the unused part of
// the union and the padding must not carry old stack contents.
MatterIntercomFrame blank_frame(MatterIntercomFrameType type) {
  MatterIntercomFrame frame;
  memset(&frame, 0, sizeof frame);
  frame.type = type;
  return frame;
}

// A switch state the light cannot take (its value could not be stored) is
// answered with the light's own state, so that the switch follows the light.
void set_switch(MatterSrv* matter, bool on) {
  // After a refusal no attribute change can be counted on to report the state, so it is sent
  // explicitly.
  const auto status = OnOffServer::Instance().setOnOffValue(
      onOffEndpointId, on ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id, false);
  if (status != chip::Protocols::InteractionModel::Status::Success) matter_send_current_state(matter);
}

void set_startup_mode(uint8_t mode) {
  // 0 to 2 are cast straight to the enum. Anything else, such as 3 or 255, makes the attribute
  // null, so no number outside the enum is stored.
  if (mode <= 2) {
    (void)OnOff::Attributes::StartUpOnOff::Set(onOffEndpointId, static_cast<OnOff::StartUpOnOffEnum>(mode));
  } else {
    (void)OnOff::Attributes::StartUpOnOff::SetNull(onOffEndpointId);
  }
}

// On the Matter thread, with the stack lock held by the event loop: the
// window first, then the codes that open it. A window that did not open has
// no codes that work: commissioning is reported failed instead.
void commission(MatterSrv* matter) {
  const CHIP_ERROR err = chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
      chip::System::Clock::Seconds32(kCommissioningWindowSeconds),
      chip::CommissioningWindowAdvertisement::kAllSupported);
  if (err != CHIP_NO_ERROR) {
    matter_send_commission_status(matter, MatterCommissioningStatusFailed);
    return;
  }
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypePairingCodes);
  matter_fill_pairing_codes(&frame);
  matter_send_frame(matter, &frame);
}

// The order is fixed and not that of arrival, which the inbox does not record between kinds. The
// hardware version comes first and commissioning last, so a SwitchState that arrived just after a
// Commission is still applied before the window opens.
void carry_out(MatterSrv* matter, const MatterRequests& r) {
  if (r.hardware_pending) {
    (void)chip::DeviceLayer::QZT::GetDeviceInstanceInfoProviderImpl().SetHardwareVersion(r.hardware_number,
                                                                                         r.hardware_string);
  }
  if (r.switch_pending) set_switch(matter, r.switch_on);
  if (r.startup_pending) set_startup_mode(r.startup_mode);
  if (r.commission_pending) commission(matter);
}

// Later requests of a kind replace earlier ones; a Commission stays.
void fold(MatterRequests& into, const MatterRequests& later) {
  const bool commission = into.commission_pending || later.commission_pending;
  // A value counts only with its pending flag. If `into` holds "switch on" and `later` only a
  // start-up mode, the switch request must survive, so each kind is copied separately.
  if (later.switch_pending) {
    into.switch_pending = true;
    into.switch_on = later.switch_on;
  }
  if (later.startup_pending) {
    into.startup_pending = true;
    into.startup_mode = later.startup_mode;
  }
  if (later.hardware_pending) {
    into.hardware_pending = true;
    into.hardware_number = later.hardware_number;
    memcpy(into.hardware_string, later.hardware_string, sizeof into.hardware_string);
  }
  into.commission_pending = commission;
}

// Held only while requests are copied or flags changed, not while the stack is called or a frame
// is sent. That keeps the receive thread from waiting behind work on the Matter thread.
struct InboxLock {
  explicit InboxLock(MatterInbox& inbox) : inbox(inbox) {
    vexu_check(vexu_mutex_acquire(inbox.lock, VexuWaitForever) == VexuStatusOk);
  }
  ~InboxLock() { vexu_check(vexu_mutex_release(inbox.lock) == VexuStatusOk); }
  MatterInbox& inbox;
};

// Queues the work that empties the inbox. Refused (the queue is full, or the
// stack never started), the requests wait for the next frame's try.
void schedule_inbox(MatterSrv* matter) {
  if (PlatformMgr().ScheduleWork(matter_inbox_work, reinterpret_cast<intptr_t>(matter)) == CHIP_NO_ERROR) return;
  InboxLock lock(matter->m_inbox);
  // With the flag left true, later frames would take the work for queued and nothing would ever
  // empty the inbox.
  matter->m_inbox.work_queued = false;
}

// On the receive thread: a request into the inbox, behind a pending Reset
// when there is one.
template <typename Fill>
void post_request(MatterSrv* matter, const Fill& fill) {
  bool schedule = false;
  {
    InboxLock lock(matter->m_inbox);
    MatterInbox& inbox = matter->m_inbox;
    // With a Reset pending, a new SwitchState goes into `after`, so the factory reset cannot wipe
    // out its effect. Without one it joins `before`.
    fill(inbox.reset_pending ? inbox.after : inbox.before);
    schedule = !inbox.work_queued;
    // Set under the lock before the work is queued. Set afterwards, it could overwrite the false
    // written by work that had already run. It also means that ten frames in a row need one work
    // item, not ten.
    inbox.work_queued = true;
  }
  // Outside the lock's scope, because schedule_inbox takes the same non-recursive mutex when the
  // queue refuses the work.
  if (schedule) schedule_inbox(matter);
}

// However many Resets arrive before the work runs, one is carried out. With "switch on" before the
// first Reset and "switch off" after it, a second Reset leaves "switch off" in `before` and
// nothing in `after`.
void post_reset(MatterSrv* matter) {
  bool schedule = false;
  {
    InboxLock lock(matter->m_inbox);
    MatterInbox& inbox = matter->m_inbox;
    // A second Reset erases what the first one's followers stored: they
    // count as coming before it.
    if (inbox.reset_pending) fold(inbox.before, inbox.after);
    inbox.after = MatterRequests{};
    inbox.reset_pending = true;
    schedule = !inbox.work_queued;
    inbox.work_queued = true;
  }
  if (schedule) schedule_inbox(matter);
}

}  // namespace

// Restarting DNS-SD only posts an event, so it does not run inside this fabric table callback. The
// count is sent afterwards so that the main processor follows the removal.
void QztFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
  matter_restart_dnssd();
  if (matter_global_srv != nullptr) matter_send_fabric_count_update(matter_global_srv);
}

// The semaphore starts empty with room for one count, which makes init() block until an
// Initialization frame releases it. The inbox starts with no requests, no Reset and no work
// queued.
MatterSrv::MatterSrv()
    : m_intercom_ch(nullptr),
      m_status_lights(static_cast<StatusLights*>(vexu_record_open("status_lights"))),
      m_initialization_received(vexu_semaphore_alloc(1, 0)),
      m_server_init_params(),
      m_fabric_delegate(),
      m_identify(onOffEndpointId, matter_start_blinking, matter_stop_blinking,
                 IdentifyCluster::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 IdentifyCluster::EffectIdentifierEnum::kBlink, IdentifyCluster::EffectVariantEnum::kDefault),
      m_inbox{vexu_mutex_alloc(VexuMutexTypeNormal), {}, false, {}, false},
      m_initialization_taken(false) {}

// Brings the stack up in steps: memory and platform first, then the channel, then the wait for
// Initialization, and only then the server under the stack lock. Requests that arrive meanwhile
// collect in the inbox and are carried out once matter_srv runs the event loop.
CHIP_ERROR MatterSrv::init() {
  CHIP_ERROR err = chip::Platform::MemoryInit();
  if (err != CHIP_NO_ERROR) return err;
  err = PlatformMgr().InitChipStack();
  if (err != CHIP_NO_ERROR) return err;
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  // Must come before the wait, since the Initialization frame arrives on this channel. A frame can
  // come in before m_intercom_ch is assigned, so the handler works from its context and does not
  // use the channel pointer.
  m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_handle_frame, this);
  // The wait for the main processor holds no lock: the Wi-Fi service's state
  // changes take the stack lock, and a join must not wait for Initialization
  // (nor for its time-out when the main processor does not use Matter).
  if (vexu_semaphore_acquire(m_initialization_received, vexu_ms_to_ticks(kInitializationTimeoutMs)) != VexuStatusOk) {
    // The stack lock is not held yet, so there is nothing to release here, unlike on the server
    // failure below.
    return CHIP_ERROR_TIMEOUT;
  }
  PlatformMgr().LockChipStack();
  // From here on the server may read the hardware version, so a further Initialization frame
  // passes it through the inbox instead of writing to the provider on the receive thread.
  m_initialization_taken.store(true);
  chip::DeviceLayer::SetDeviceInfoProvider(chip::DeviceLayer::QZT::GetDeviceInfoProvider());
  chip::DeviceLayer::SetDeviceInstanceInfoProvider(chip::DeviceLayer::QZT::GetDeviceInstanceInfoProvider());
  chip::DeviceLayer::SetCommissionableDataProvider(chip::DeviceLayer::QZT::GetCommissionableDataProvider());
  chip::Credentials::SetDeviceAttestationCredentialsProvider(
      chip::Credentials::QZT::GetDeviceAttestationCredentialsProvider());
  err = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
  // The providers are registered before this call because the server uses them while it starts.
  if (err == CHIP_NO_ERROR) err = chip::Server::GetInstance().Init(m_server_init_params);
  if (err != CHIP_NO_ERROR) {
    PlatformMgr().UnlockChipStack();
    return err;
  }
  // Only after Init: the server has no persistent storage to hand out before it.
  chip::DeviceLayer::QZT::GetDeviceInfoProvider()->SetStorageDelegate(
      &chip::Server::GetInstance().GetPersistentStorage());
  (void)PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this));
  (void)chip::Server::GetInstance().GetFabricTable().AddFabricDelegate(&m_fabric_delegate);
  // State and fabric count go out before BackendReady, so the main processor has both by the time
  // it learns that the service is up.
  matter_send_current_state(this);
  matter_send_fabric_count_update(this);
  MatterIntercomFrame ready = blank_frame(MatterIntercomFrameTypeBackendReady);
  matter_send_frame(this, &ready);
  PlatformMgr().UnlockChipStack();
  return CHIP_NO_ERROR;
}

// Placement new is needed because the members have constructors and pvPortMalloc returns raw
// memory. The instance is never freed: the link, the stack and the global keep pointers to it.
extern "C" int32_t matter_srv(void*) {
  void* memory = pvPortMalloc(sizeof(MatterSrv));
  MatterSrv* matter = new (memory) MatterSrv();
  matter_global_srv = matter;
  const CHIP_ERROR err = matter->init();
  if (err != CHIP_NO_ERROR) {
    VEXU_LOG_E(kTag, "Failed to start: 0x%lx", static_cast<unsigned long>(err.AsInteger()));
    // The thread parks instead of ending. The channel callback stays registered with the instance
    // as its context, and frames can still arrive.
    vexu_thread_suspend(vexu_thread_get_current_id());
    return 0;
  }
  // Turns this thread into the Matter thread: inbox work and device events run from this loop with
  // the stack lock held.
  PlatformMgr().RunEventLoop();
  return 0;
}

// Runs on the receive thread and must return soon. Apart from filling the providers during
// start-up it only leaves requests in the inbox; matter_inbox_work acts on them.
void matter_handle_frame(const void* data, size_t size, void* context) {
  vexu_check(data != nullptr);
  // Checked before the cast: every union member lies within the 538 bytes, so the reads below stay
  // inside the frame.
  vexu_check(size == sizeof(MatterIntercomFrame));
  MatterSrv* matter = srv_of(context);
  const auto* frame = static_cast<const MatterIntercomFrame*>(data);
  switch (frame->type) {
    case MatterIntercomFrameTypeInitialization: {
      VEXU_LOG_D(kTag, "Initialization frame");
      const MatterIntercomInitializationFrame& init = frame->initialization;
      // 512 is still accepted, as it fills the field exactly; 513 is refused.
      if (init.cd_certificate_length > MATTER_CD_CERTIFICATE_SIZE) {
        // The declaration cannot be longer than its field: none is stored,
        // so attestation fails visibly instead of reading past the frame.
        VEXU_LOG_E(kTag, "Invalid certification declaration length %u",
                   static_cast<unsigned>(init.cd_certificate_length));
      } else {
        chip::Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(init.cd_certificate,
                                                                                init.cd_certificate_length);
      }
      if (matter->m_initialization_taken.load()) {
        // The stack runs and reads the hardware version: the Matter thread
        // sets it.
        post_request(matter, [&](MatterRequests& r) {
          // Capturing the frame by reference is fine here, because post_request calls the lambda
          // before it returns.
          r.hardware_pending = true;
          r.hardware_number = init.hardware_version_num;
          // Copied by size and not as a string, since a version that fills the field has no
          // terminator.
          memcpy(r.hardware_string, init.hardware_version_str, sizeof r.hardware_string);
        });
      } else {
        (void)chip::DeviceLayer::QZT::GetDeviceInstanceInfoProviderImpl().SetHardwareVersion(init.hardware_version_num,
                                                                                             init.hardware_version_str);
      }
      vexu_check(vexu_semaphore_release(matter->m_initialization_received) == VexuStatusOk);
      break;
    }
    case MatterIntercomFrameTypeSwitchState: {
      VEXU_LOG_D(kTag, "SwitchState frame");
      // Any byte but 0 is on (read as a byte: the peer may send any).
      const bool on = frame->frame_of_any_type[0] != 0;
      post_request(matter, [on](MatterRequests& r) {
        r.switch_pending = true;
        r.switch_on = on;
      });
      break;
    }
    case MatterIntercomFrameTypeSwitchStartupMode: {
      VEXU_LOG_D(kTag, "SwitchStartupMode frame");
      const uint8_t mode = frame->startup.mode;
      post_request(matter, [mode](MatterRequests& r) {
        r.startup_pending = true;
        r.startup_mode = mode;
      });
      break;
    }
    case MatterIntercomFrameTypeReset:
      VEXU_LOG_D(kTag, "Reset frame");
      post_reset(matter);
      break;
    case MatterIntercomFrameTypeCommission:
      VEXU_LOG_D(kTag, "Commission frame");
      // A flag, not a counter: two Commission frames before the work runs open one window.
      post_request(matter, [](MatterRequests& r) { r.commission_pending = true; });
      break;
    // Types that only the device sends, such as PairingCodes, end up here as well; the frame is
    // logged and dropped.
    default: VEXU_LOG_E(kTag, "Other side is using a different Intercom protocol version"); break;
  }
}

// Handles one stretch of requests up to a Reset. With "switch on", Reset, "startup mode 1" in the
// inbox, the first run sets the switch and schedules the reset, and a second run sets the start-up
// mode.
void matter_inbox_work(intptr_t context) {
  MatterSrv* matter = srv_of(reinterpret_cast<void*>(context));
  MatterRequests now{};
  bool reset = false;
  {
    InboxLock lock(matter->m_inbox);
    MatterInbox& inbox = matter->m_inbox;
    // Copied out under the lock and carried out after it is released, because carrying out can
    // send frames and wait.
    now = inbox.before;
    inbox.before = MatterRequests{};
    reset = inbox.reset_pending;
    if (reset) {
      // What came after the Reset waits for work queued behind the reset's.
      inbox.before = inbox.after;
      inbox.after = MatterRequests{};
      inbox.reset_pending = false;
    } else {
      // Cleared before the requests are carried out, so a frame that arrives during carry_out
      // queues new work instead of being left behind.
      inbox.work_queued = false;
    }
  }
  carry_out(matter, now);
  if (reset) {
    // This only queues the reset. The follow-up work must be scheduled after it to take its place
    // behind the reset.
    chip::Server::GetInstance().ScheduleFactoryReset();
    schedule_inbox(matter);
  }
}

// Expects a zero-filled frame, so that text shorter than its field ends in NUL. A code that cannot
// be generated is sent as an empty string, not as a partial one.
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

// Waits without limit, and callers hold the stack lock meanwhile. This works only as long as the
// receive thread never takes that lock, as it must stay free to process the peer's frames.
// Anything short of the whole frame fails the check.
void matter_send_frame(MatterSrv* matter, const MatterIntercomFrame* frame) {
  vexu_assert(matter != nullptr && frame != nullptr);
  vexu_check(intercom_tx(matter->m_intercom_ch, frame, sizeof *frame, VexuWaitForever) == sizeof *frame);
}

void matter_send_state_update(MatterSrv* matter, bool value) {
  MatterIntercomFrame frame = blank_frame(MatterIntercomFrameTypeSwitchState);
  frame.switch_state.value = value;
  matter_send_frame(matter, &frame);
}

// Reads the fabric table, so it belongs on the Matter thread or under the stack lock, as in
// init().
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

// Sends nothing when the value cannot be read, rather than reporting a false "off".
void matter_send_current_state(MatterSrv* matter) {
  bool on = false;
  if (OnOffServer::Instance().getOnOffValue(onOffEndpointId, &on) ==
      chip::Protocols::InteractionModel::Status::Success) {
    matter_send_state_update(matter, on);
  }
}

// The event is queued, so the restart happens later in the event loop and not inside the caller.
void matter_restart_dnssd() {
  chip::DeviceLayer::ChipDeviceEvent event{};
  event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
  PlatformMgr().PostEventOrDie(&event);
}

void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t context) {
  MatterSrv* matter = srv_of(reinterpret_cast<void*>(context));
  switch (event->Type) {
    case chip::DeviceLayer::DeviceEventType::kSecureSessionEstablished:
      // Other secure sessions, such as those of controllers already commissioned, do not mean that
      // commissioning has begun.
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
      // Completion can add a fabric, so the count is sent again after the status.
      matter_send_fabric_count_update(matter);
      break;
    default: break;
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
    // The colour is passed because the call takes one; the preset switches the light off.
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kIdentifyColor);
  }
}

// Inserts hyphens in place in groups of 4 and 3: "12345678901" becomes "1234-567-8901". 21 digits
// gain 5 hyphens and, with the terminator, fill the 27 bytes exactly.
void matter_hyphenate_manual_code(char* buffer, size_t size) {
  static constexpr size_t pattern[] = {4, 3};
  vexu_check(buffer != nullptr && size >= MATTER_MANUAL_CODE_SIZE);
  size_t length = strnlen(buffer, size);
  // Empty, short and long codes are accepted; other lengths could break the grouping or overrun
  // the buffer.
  vexu_check(length == 0 || length == 11 || length == 21);
  size_t at = 0;
  for (size_t step = 0;; ++step) {
    at += pattern[step % 2];
    // `>=` keeps a hyphen from being added after the last group, and ends the loop at once for an
    // empty code.
    if (at >= length) break;
    // The extra byte moves the terminator too: at position 4 of 11 digits, 7 digits and the NUL
    // shift by one.
    memmove(buffer + at + 1, buffer + at, length - at + 1);
    buffer[at] = '-';
    ++at;
    ++length;
  }
}

// Called by the stack after an attribute write, whether a controller or a SwitchState frame caused
// it, so the main processor also hears of changes it asked for itself.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t, uint16_t,
                                       uint8_t* value) {
  MatterSrv* matter = matter_global_srv;
  // Writes during start-up can come before the service or its channel exists; init() sends the
  // current state later.
  if (matter == nullptr || matter->m_intercom_ch == nullptr) return;
  if (attributePath.mClusterId == OnOff::Id && attributePath.mAttributeId == OnOff::Attributes::OnOff::Id) {
    matter_send_state_update(matter, value != nullptr && value[0] != 0);
  }
}
