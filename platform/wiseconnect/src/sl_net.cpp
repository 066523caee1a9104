// The SDK's network manager: dispatches interface start, stop, up and down to
// the application's hooks, and keeps the profiles and credentials they use.
// Both stores live on the application core, as the SDK's own memory; their
// calls are logged (never a credential's bytes) and can be made to fail like
// the processor's commands.
#include <cstring>

#include "sl_net.h"
#include "sl_si91x_host.h"
#include "sim/nwp_calls.h"

namespace {

// Routes each interface request to the client or access-point hook and holds two small fixed
// tables, one of client profiles and one of credentials. The dispatchers keep no state and hand
// back the hook's own status. The table calls check their arguments first, then ask local_call,
// which logs the call and may replace its status, and touch a table only when it says the work is
// to be done. A profile refers to a credential by id, and the credential lookup turns that id into
// bytes, so the two can be stored in either order.
constexpr size_t kProfiles = 2;
constexpr size_t kCredentials = 4;
constexpr uint32_t kCredentialMax = 64;

// A slot counts as filled when its length is not zero; that is the test the lookup makes. The
// bytes carry no terminator, since a credential of 64 bytes fills the array.
struct Credential {
  bool set;
  uint32_t length;
  uint8_t bytes[kCredentialMax];
};

sl_net_wifi_client_profile_t g_profiles[kProfiles];
// Tells a stored profile from the zeroed slot a static array starts with, so that reading an id
// never set gives an error and not an empty profile.
bool g_profile_set[kProfiles];
Credential g_credentials[kCredentials];

}  // namespace

namespace sli_si91x {

// The host scope must open before the string is built, because the result belongs in host memory.
// An id out of range and an empty slot both give an empty string, so a caller cannot tell them
// apart.
std::string credential(uint32_t id) {
  sim::HostScope host;
  if (id >= kCredentials || g_credentials[id].length == 0) return std::string();
  // The length is passed explicitly, so zero bytes inside a credential are kept and no terminator
  // is needed.
  return std::string(reinterpret_cast<const char*>(g_credentials[id].bytes), g_credentials[id].length);
}

}  // namespace sli_si91x

extern "C" {

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE:
      return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
  }
  // Reached only for a value that is neither interface; a known one without an application hook
  // gives SL_STATUS_NOT_SUPPORTED from the defaults below.
  return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_deinit(interface);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_deinit(interface);
  }
  return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_up(interface, profile_id);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_up(interface, profile_id);
  }
  return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_down(interface);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_down(interface);
  }
  return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_wifi_client_profile_t* profile) {
  if (profile == nullptr) return SL_STATUS_NULL_POINTER;
  // The cast turns a negative id into a huge one, so a single comparison guards both ends of the
  // table: 0 and 1 pass. Access-point profiles are not kept here.
  if (interface != SL_NET_WIFI_CLIENT_INTERFACE || static_cast<size_t>(id) >= kProfiles) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  sl_status_t status = SL_STATUS_OK;
  // On an injected failure the slot and its flag stay as they were, and status carries the failure
  // to the caller.
  if (sli_si91x::local_call(
          sim::nwp::call::sl_net_set_profile,
          sli_si91x::fmt("id=%u security=%u credential_id=%u", static_cast<unsigned>(id),
                         static_cast<unsigned>(profile->config.security), profile->config.credential_id),
          &status)) {
    g_profiles[id] = *profile;
    g_profile_set[id] = true;
  }
  return status;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_wifi_client_profile_t* profile) {
  if (profile == nullptr) return SL_STATUS_NULL_POINTER;
  if (interface != SL_NET_WIFI_CLIENT_INTERFACE || static_cast<size_t>(id) >= kProfiles) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  // The outcome is settled before local_call, which takes it as the call's starting result and may
  // replace it. The copy then needs both the go-ahead and a stored profile; otherwise the caller's
  // struct is left untouched.
  sl_status_t status = g_profile_set[id] ? SL_STATUS_OK : SL_STATUS_INVALID_PARAMETER;
  if (sli_si91x::local_call(sim::nwp::call::sl_net_get_profile, sli_si91x::fmt("id=%u", static_cast<unsigned>(id)),
                            &status) &&
      status == SL_STATUS_OK) {
    *profile = g_profiles[id];
  }
  return status;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length) {
  if (credential == nullptr) return SL_STATUS_NULL_POINTER;
  // A length of exactly 64 is accepted. Zero is accepted too and leaves the slot reading as empty.
  if (id >= kCredentials || credential_length > kCredentialMax) return SL_STATUS_INVALID_PARAMETER;
  sl_status_t status = SL_STATUS_OK;
  if (sli_si91x::local_call(
          sim::nwp::call::sl_net_set_credential,
          sli_si91x::fmt("id=%u type=%u length=%u", id, static_cast<unsigned>(type), credential_length), &status)) {
    Credential& c = g_credentials[id];
    // Clears the whole slot first, so that a shorter credential leaves nothing of a longer one:
    // after 12 bytes are replaced by 8, bytes 8 to 11 are zero.
    memset(c.bytes, 0, sizeof c.bytes);
    memcpy(c.bytes, credential, credential_length);
    c.length = credential_length;
  }
  return status;
}

}  // extern "C"

// Defaults of the hooks the application supplies: an interface it does not
// drive is not supported.
extern "C" {
// Being weak, each default gives way at link time to an ordinary definition of the same name, one
// hook at a time. An application can supply the client hooks alone and keep these answers for the
// access point.
__attribute__((weak)) sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void*, void*,
                                                          sl_net_event_handler_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
__attribute__((weak)) sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
__attribute__((weak)) sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
__attribute__((weak)) sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
  return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
}  // extern "C"
