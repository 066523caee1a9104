// The old way of a call, kept until every call crosses the link as data: the
// call's work handed to the processor as code, run on its thread.
#include "sim/nwp.h"
#include "sl_si91x_host.h"

namespace sli_si91x {
namespace {

struct Queued {
  const char* call;
  std::string* params;
  std::function<sim::nwp::Status()>* work;
};

void queue(void* context, uintptr_t tag) {
  auto* q = static_cast<Queued*>(context);
  sim::HostScope host;
  sim::nwp::Command command{q->call, std::move(*q->params), std::move(*q->work), tag};
  delete q->work;
  sim::nwp::submit(std::move(command));
}

}  // namespace

sl_status_t send_work(const char* call, std::string params, std::function<sim::nwp::Status()>* work) {
  if (!started()) {
    sim::HostScope host;
    delete work;
    sim::nwp::refused({call, std::move(params)}, sim::nwp::kNotInitialized);
    return SL_STATUS_NOT_INITIALIZED;
  }
  Queued queued{call, &params, work};
  return await(queue, &queued, nullptr);
}

}  // namespace sli_si91x
