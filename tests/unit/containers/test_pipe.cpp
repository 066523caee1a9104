/*
 * Checks the two-sided byte pipe: its capacity, sends and receives that wait, breaking when a side
 * is freed, use as a thread's standard streams, event loop callbacks and misuse. Test bodies run
 * on a firmware thread, and where one side has to wait, a second thread drives the other. Those
 * threads capture the test's locals by reference, so they are joined before the locals go out of
 * scope. An unchanged tick count around a call shows that it did not wait. The two sides are freed
 * separately, and a side attached to a loop must be detached first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "containers/pipe.h"
#include "event_loop_test_support.h"
#include "thread_test_support.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_stdio.h"

namespace {

using loop_test::pend_stop;
using testing::ElementsAre;
using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

size_t send_text(PipeSide* side, const std::string& text) { return pipe_send(side, text.data(), text.size()); }

// Allocates the full length, then shrinks to the count pipe_receive returns, so a short receive
// gives a shorter string and a count of 0 gives an empty one. Tests can then compare content and
// count in one step.
std::string receive_text(PipeSide* side, size_t length) {
  std::string out(length, '\0');
  out.resize(pipe_receive(side, out.data(), length));
  return out;
}

TEST(Pipe, EachDirectionHoldsItsCapacity) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    // The first direction's 1024 bytes are still unread when the second is filled, so the second
    // pass also shows that the directions do not share room.
    for (auto [from, to] : {std::pair{pipe.alices_side, pipe.bobs_side}, std::pair{pipe.bobs_side, pipe.alices_side}}) {
      EXPECT_EQ(pipe_spaces_available(from), 1024u);
      const uint32_t start = vexu_get_tick();
      EXPECT_EQ(send_text(from, std::string(1024, 'x')), 1024u);
      // Filling the buffer exactly must not wait; only bytes beyond the free room would.
      EXPECT_EQ(vexu_get_tick(), start);
      EXPECT_EQ(pipe_spaces_available(from), 0u);
      EXPECT_EQ(pipe_bytes_available(to), 1024u);
    }
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);

    // Each side's own settings size its receiving buffer.
    PipeSideBundle uneven = pipe_alloc_ex(PipeSideReceiveSettings{16, 1}, PipeSideReceiveSettings{32, 1});
    // The room a side sees is the other side's receiving buffer, so the figures cross over: Alice
    // receives into 16 bytes but can send 32, and Bob the reverse.
    EXPECT_EQ(pipe_spaces_available(uneven.alices_side), 32u);
    EXPECT_EQ(pipe_spaces_available(uneven.bobs_side), 16u);
    pipe_free(uneven.bobs_side);
    pipe_free(uneven.alices_side);
  });
}

// A send longer than the free room writes the rest as the reader frees room
// and returns the whole count; bytes arrive in order.
TEST(Pipe, SendLongerThanTheRoomCompletesAsTheReaderReads) {
  // Of the 8 bytes of room, "abcd" takes 4, so "0123" fits at once and the other 6 bytes wait for
  // the reader, which frees one byte every 10 ticks.
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(8, 1);
    ASSERT_EQ(send_text(pipe.alices_side, "abcd"), 4u);
    std::string received;
    VexuThread* reader = start_thread("Reader", [&] {
      // 14 is the 4 bytes already buffered plus the 10 of the long send. Stopping earlier could
      // leave bytes unread and the comparison below short.
      while (received.size() < 14) {
        vexu_delay_tick(10);
        received += receive_text(pipe.bobs_side, 1);
      }
    });
    EXPECT_EQ(send_text(pipe.alices_side, "0123456789"), 10u);
    join_and_free(reader);
    EXPECT_EQ(received, "abcd0123456789");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
}

// The other side is freed while a send waits on a full buffer: the send
// returns, within one state-check period, the count written so far.
TEST(Pipe, SendWaitingOnAFullPipeReturnsWhenThePeerIsFreed) {
  // Two of the 4 bytes are taken, so "cd" fits and "ef" waits. No one ever reads, so only the free
  // at about tick 30 can end the send, with a count of 2.
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    ASSERT_EQ(send_text(pipe.alices_side, "ab"), 2u);
    uint32_t freed_at = 0;
    VexuThread* peer = start_thread("Peer", [&] {
      vexu_delay_tick(30);
      // Stamped before the free, so the value is already set when the waiting send returns and the
      // main thread subtracts it.
      freed_at = vexu_get_tick();
      pipe_free(pipe.bobs_side);
    });
    EXPECT_EQ(send_text(pipe.alices_side, "cdef"), 2u);
    EXPECT_LE(vexu_get_tick() - freed_at, 100u);
    join_and_free(peer);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
    // A broken pipe takes nothing more, at once.
    const uint32_t start = vexu_get_tick();
    EXPECT_EQ(send_text(pipe.alices_side, "g"), 0u);
    EXPECT_EQ(vexu_get_tick(), start);
    pipe_free(pipe.alices_side);
  });
}

// Bytes buffered before the peer went are still delivered; after them a
// receive returns short, then 0.
TEST(Pipe, ReceiveDeliversWhatWasSentBeforeThePeerWasFreed) {
  // Covers both orders: first the receive is already waiting for 5 bytes when 3 arrive and the
  // peer goes, then the peer is gone before the receive starts.
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    VexuThread* peer = start_thread("Peer", [&] {
      vexu_delay_tick(10);
      send_text(pipe.bobs_side, "xyz");
      vexu_delay_tick(10);
      pipe_free(pipe.bobs_side);
    });
    EXPECT_EQ(receive_text(pipe.alices_side, 5), "xyz");
    join_and_free(peer);

    PipeSideBundle second = pipe_alloc(16, 1);
    send_text(second.bobs_side, "12");
    pipe_free(second.bobs_side);
    EXPECT_EQ(receive_text(second.alices_side, 10), "12");
    const uint32_t start = vexu_get_tick();
    EXPECT_EQ(receive_text(second.alices_side, 10), "");
    EXPECT_EQ(vexu_get_tick(), start);
    pipe_free(pipe.alices_side);
    pipe_free(second.alices_side);
  });
}

// Open on both sides until either is freed, then Broken on the survivor; the
// last free releases the whole pipe.
TEST(Pipe, StateBreaksWhenEitherSideIsFreed) {
  for (bool alice_first : {true, false}) {
    SCOPED_TRACE(alice_first ? "Alice freed first" : "Bob freed first");
    run_in_thread([alice_first] {
      // Measured before the allocation, so that equality after the second free shows that nothing
      // of the pipe is left on the heap, whichever side went first.
      const size_t before = xPortGetFreeHeapSize();
      PipeSideBundle pipe = pipe_alloc(1024, 1);
      EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
      EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
      PipeSide* first = alice_first ? pipe.alices_side : pipe.bobs_side;
      PipeSide* survivor = alice_first ? pipe.bobs_side : pipe.alices_side;
      pipe_free(first);
      EXPECT_EQ(pipe_state(survivor), PipeStateBroken);
      pipe_free(survivor);
      EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
  }
}

// Several threads sending on one side: each call arrives whole.
TEST(Pipe, SendsOfSeveralThreadsDoNotInterleave) {
  // Each 100-byte send is far larger than the 16-byte buffer, so it must wait for room several
  // times, giving the other writer chances to cut in.
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    const std::string a(100, 'a');
    const std::string b(100, 'b');
    VexuThread* writer_a = start_thread("WriterA", [&] { EXPECT_EQ(send_text(pipe.bobs_side, a), 100u); });
    VexuThread* writer_b = start_thread("WriterB", [&] { EXPECT_EQ(send_text(pipe.bobs_side, b), 100u); });
    std::string received;
    // 200 bytes in reads of 8 come out even at 25 reads, so the last read does not wait for bytes
    // that nobody will send.
    while (received.size() < 200) {
      vexu_delay_tick(1);
      received += receive_text(pipe.alices_side, 8);
    }
    join_and_free(writer_a);
    join_and_free(writer_b);
    // Which writer gets in first is left open; only a mixture of the two is an error.
    EXPECT_TRUE(received == a + b || received == b + a) << received;
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
}

TEST(Pipe, StandardStreamsOfAThreadGoThroughItsSide) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    std::string echoed;
    VexuThread* shell = start_thread("Shell", [&] {
      // Called on the shell thread itself, because the streams being redirected belong to the
      // thread that makes the call.
      pipe_install_as_stdio(pipe.bobs_side);
      // One byte more than is read, so the text stays zero-terminated.
      char line[6] = {};
      EXPECT_EQ(vexu_thread_stdin_read(line, 5, 10), 5u);
      vexu_thread_stdout_write("got ", 4);
      vexu_thread_stdout_write(line, 5);
      vexu_thread_stdout_write("\r\n", 2);
    });
    send_text(pipe.alices_side, "hello");
    // The three writes add up to 4 + 5 + 2 = 11 bytes, and this one receive collects them all.
    echoed = receive_text(pipe.alices_side, 11);
    join_and_free(shell);
    EXPECT_EQ(echoed, "got hello\r\n");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
  });
}

// Callbacks of a side attached to a loop: data arrived (level: again on
// every pass while bytes wait), space freed (edge) and broken (edge: once).
TEST(Pipe, AttachedSideGetsItsCallbacks) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    VexuEventLoop* loop = vexu_event_loop_alloc();
    // Context shared by the three callbacks. It keeps the side so that the data callback can check
    // which side it was handed.
    struct Seen {
      std::vector<std::string> events;
      PipeSide* side;
    } seen{{}, pipe.alices_side};
    // Attaching comes before the setters, which crash on a detached side.
    pipe_attach_to_event_loop(pipe.alices_side, loop);
    pipe_set_callback_context(pipe.alices_side, &seen);
    pipe_set_data_arrived_callback(
        pipe.alices_side,
        [](PipeSide* side, void* context) {
          auto* s = static_cast<Seen*>(context);
          EXPECT_EQ(side, s->side);
          // Takes a single byte per call, so "ab" needs two passes and gives two events.
          s->events.push_back("data " + receive_text(side, 1));
        },
        static_cast<VexuEventLoopEvent>(0));
    pipe_set_space_freed_callback(
        pipe.alices_side, [](PipeSide*, void* context) { static_cast<Seen*>(context)->events.push_back("space"); },
        VexuEventLoopEventFlagEdge);
    pipe_set_broken_callback(
        pipe.alices_side,
        [](PipeSide* side, void* context) {
          // Records whether unread bytes remained, so a break reported ahead of the data would
          // show up as "broken early".
          static_cast<Seen*>(context)->events.push_back(pipe_bytes_available(side) == 0 ? "broken" : "broken early");
        },
        VexuEventLoopEventFlagEdge);
    // Fills Bob's 4-byte buffer before the loop runs, so the peer's later read has space to free
    // and causes the "space" event.
    ASSERT_EQ(send_text(pipe.alices_side, "wxyz"), 4u);

    VexuThread* peer = start_thread("Peer", [&] {
      vexu_delay_tick(10);
      send_text(pipe.bobs_side, "ab");
      vexu_delay_tick(10);
      EXPECT_EQ(receive_text(pipe.bobs_side, 4), "wxyz");
      vexu_delay_tick(10);
      pipe_free(pipe.bobs_side);
    });
    // Stops the loop 10 ticks after the peer is gone.
    VexuEventLoopTimer* stop = vexu_event_loop_timer_alloc(
        loop, [](void* context) { vexu_event_loop_stop(static_cast<VexuEventLoop*>(context)); },
        VexuEventLoopTimerTypeOnce, loop);
    // The peer sends at about tick 10, reads at 20 and frees its side at 30, so 40 leaves 10 ticks
    // for a repeated event to appear.
    vexu_event_loop_timer_start(stop, 40);
    vexu_event_loop_run(loop);
    EXPECT_THAT(seen.events, ElementsAre("data a", "data b", "space", "broken"));
    join_and_free(peer);

    // Detaching has to precede both frees: an attached side cannot be freed, and the loop must
    // still exist when its subscription is removed.
    pipe_detach_from_event_loop(pipe.alices_side);
    EXPECT_FALSE(vexu_event_loop_is_subscribed(loop, pipe_get_instance_semaphore(pipe.alices_side)));
    vexu_event_loop_timer_free(stop);
    vexu_event_loop_free(loop);
    pipe_free(pipe.alices_side);
  });
}

// A level broken callback is called on every pass until the side is detached.
TEST(Pipe, LevelBrokenCallbackRepeatsUntilDetached) {
  run_in_thread([] {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    VexuEventLoop* loop = vexu_event_loop_alloc();
    struct Context {
      VexuEventLoop* loop;
      int calls;
    } context{loop, 0};
    pipe_attach_to_event_loop(pipe.bobs_side, loop);
    pipe_set_callback_context(pipe.bobs_side, &context);
    pipe_set_broken_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* c) {
          auto* ctx = static_cast<Context*>(c);
          // The third call detaches the side from inside its own callback. The stop is only
          // queued, so if detaching failed to silence the callback, the count could still go past
          // 3.
          if (++ctx->calls == 3) {
            pipe_detach_from_event_loop(side);
            pend_stop(ctx->loop);
          }
        },
        static_cast<VexuEventLoopEvent>(0));
    // The pipe is already broken when the loop starts, so the callback answers to a lasting
    // condition and not to a change seen while running.
    pipe_free(pipe.alices_side);
    vexu_event_loop_run(loop);
    EXPECT_EQ(context.calls, 3);
    vexu_event_loop_free(loop);
    pipe_free(pipe.bobs_side);
  });
}

// Table of misuses, each with the crash text it must print. The bodies leave pipes and loops
// unfreed, since each runs in a child process that ends with the crash.
TEST(PipeDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // A real callback that does nothing, so a setter's crash cannot come from a null callback.
  const PipeSideDataArrivedCallback nothing = [](PipeSide*, void*) {};
  const std::vector<Case> cases = {
      {"direction in a setter's event",
       [nothing] {
         PipeSideBundle pipe = pipe_alloc(16, 1);
         // Attached first, so that the crash comes from the event's direction and not from the
         // side being detached, which is the next case.
         pipe_attach_to_event_loop(pipe.alices_side, vexu_event_loop_alloc());
         pipe_set_data_arrived_callback(pipe.alices_side, nothing, VexuEventLoopEventIn);
       },
       "vexu_check failed"},
      {"setter while detached",
       [nothing] { pipe_set_broken_callback(pipe_alloc(16, 1).alices_side, nothing, VexuEventLoopEventFlagEdge); },
       "vexu_check failed"},
      {"free an attached side",
       [] {
         PipeSideBundle pipe = pipe_alloc(16, 1);
         pipe_attach_to_event_loop(pipe.bobs_side, vexu_event_loop_alloc());
         pipe_free(pipe.bobs_side);
       },
       "vexu_check failed"},
      {"attach twice",
       [] {
         PipeSideBundle pipe = pipe_alloc(16, 1);
         VexuEventLoop* loop = vexu_event_loop_alloc();
         pipe_attach_to_event_loop(pipe.bobs_side, loop);
         pipe_attach_to_event_loop(pipe.bobs_side, loop);
       },
       "vexu_check failed"},
      {"detach while detached", [] { pipe_detach_from_event_loop(pipe_alloc(16, 1).bobs_side); }, "vexu_check failed"},
      {"NULL side", [] { pipe_state(nullptr); }, "vexu_check failed"},
      {"standard output without a side", [] { pipe_stdout_cb("x", 1, nullptr); }, "vexu_assert failed"},
  };
  for (const auto& c : cases) {
    // Both the halt exit code and the message must match, which tells a vexu_check from a
    // vexu_assert; the case name is printed on failure.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
