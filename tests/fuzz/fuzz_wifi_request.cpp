// libFuzzer target: the Wi-Fi service's reading of a WifiControl Connect
// request (100 bytes from the main processor): the SSID, the passphrase's
// length and the security mode become the join's profile.
//
// Input: up to 100 bytes, the request (missing bytes are zero). The main
// processor's contract is kept by construction: the security mode byte is
// taken modulo 8 (a mode above 7 stops the firmware by design).
//
// What counts as a fault, besides a crash: an SSID longer than 32 characters,
// one that is not the field's text up to its first NUL, bytes set past its
// length; a passphrase length beyond the 64-byte field or past a NUL; a
// profile with another credential than 1, or a security code that is not the
// mode's.
#include <cstring>

#include "support/fuzz_fail.h"
#include "wifi/wifi_internal.h"

namespace {

using fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WifiRequest request;
  memset(&request, 0, sizeof request);
  memcpy(&request, data, size < sizeof request ? size : sizeof request);
  WifiCredentials* credentials = &request.connect_request.credentials;
  credentials->security_mode = static_cast<WifiSecurityMode>(credentials->security_mode % WifiSecurityModeMax);

  sl_net_wifi_client_profile_t profile;
  memset(&profile, 0xA5, sizeof profile);
  size_t length = wifi_decode_connect_request(credentials, &profile);

  const sl_wifi_ssid_t& ssid = profile.config.ssid;
  if (ssid.length > 32) fail("SSID longer than 32 characters");
  if (memcmp(ssid.value, credentials->ssid, ssid.length) != 0) fail("SSID not the field's text");
  if (ssid.length < 32 && credentials->ssid[ssid.length] != 0) fail("SSID cut before its end");
  if (memchr(ssid.value, 0, ssid.length) != nullptr) fail("SSID holds a NUL");
  for (size_t i = ssid.length; i < sizeof ssid.value; ++i) {
    if (ssid.value[i] != 0) fail("bytes past the SSID");
  }
  if (length > sizeof credentials->passphrase) fail("passphrase beyond its field");
  if (memchr(credentials->passphrase, 0, length) != nullptr) fail("passphrase length past a NUL");
  if (length < sizeof credentials->passphrase && credentials->passphrase[length] != 0) fail("passphrase cut short");
  if (profile.config.credential_id != SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID) fail("wrong credential");
  if (profile.config.security != wifi_encode_security_mode(credentials->security_mode)) fail("wrong security");
  if (profile.config.channel.channel != 0 || profile.config.client_options != 0 || profile.ip.mode != 0) {
    fail("profile fields not zero");
  }
  return 0;
}
