// The TLS crypto service's hand-over of a request from the link's receive
// thread to the service loop: every request is answered once, also when one
// arrives between the loop's clearing of its event and the take.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "intercom/intercom.h"
#include "runtime_test.h"
#include "tls_crypto/tls_crypto_backend.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/mutex.h"

namespace {

std::vector<TlsCryptoResponse> replies;

TlsCryptoRequest certificate_request(uint16_t id) {
  TlsCryptoRequest request;
  memset(&request, 0, sizeof request);
  request.type = TlsCryptoRequestTypeGetCertificate;
  request.id = id;
  request.key_id = TlsCryptoKeyIdDevice;
  return request;
}

TEST(TlsCryptoHandOver, ARequestIsAnsweredOnceWhateverTheEventsSay) {
  runtime_test::run([] {
    replies.clear();
    TlsCrypto instance;
    memset(&instance, 0, sizeof instance);
    instance.lock = vexu_mutex_alloc(VexuMutexTypeNormal);
    instance.event_loop = vexu_event_loop_alloc();
    const TlsCryptoRequest first = certificate_request(1), second = certificate_request(2);
    // The loop has cleared the event of the first request; the second one
    // arrives before the callback takes the pending request, and sets the
    // event again.
    tls_crypto_intercom_rx_callback(&first, sizeof first, &instance);
    tls_crypto_intercom_rx_callback(&second, sizeof second, &instance);
    tls_crypto_custom_event_callback(TLS_CRYPTO_EVENT_REQUEST, &instance);
    // The loop's next turn sees that event.
    tls_crypto_custom_event_callback(TLS_CRYPTO_EVENT_REQUEST, &instance);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 2);
    // A request after that is taken and answered as ever.
    tls_crypto_intercom_rx_callback(&first, sizeof first, &instance);
    tls_crypto_custom_event_callback(TLS_CRYPTO_EVENT_REQUEST, &instance);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].id, 1);
  });
}

}  // namespace

// The TlsCrypto channel: every reply handed to the link. The service's own
// start (which opens it) is not run here.
extern "C" IntercomChannel* intercom_channel_open(Intercom*, IntercomChannelId, IntercomRxCallback, void*) {
  return nullptr;
}
extern "C" size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t) {
  TlsCryptoResponse reply;
  EXPECT_EQ(data_size, sizeof reply);
  memcpy(&reply, data, sizeof reply);
  replies.push_back(reply);
  return data_size;
}
