#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velqo::core {
namespace {
using namespace std::chrono_literals;

// Generous bound for "eventually": only there so that a broken pool fails instead of hanging.
constexpr auto patience = 60s;

Runtime::Options limits(std::size_t max_threads, std::chrono::milliseconds idle_timeout = 10s) {
  Runtime::Options options;
  options.max_task_threads = max_threads;
  options.max_blocking_threads = max_threads;
  options.idle_timeout = idle_timeout;
  return options;
}

enum class Which { tasks, blocking };

void submit(Runtime& rt, Which which, Runtime::Job job) {
  if (which == Which::tasks) {
    rt.spawn(std::move(job));
  } else {
    rt.spawn_blocking(std::move(job));
  }
}

std::size_t threads(const Runtime& rt, Which which) {
  return which == Which::tasks ? rt.task_threads() : rt.blocking_threads();
}

class EachPool : public testing::TestWithParam<Which> {};

TEST_P(EachPool, JobsThatWaitForEachOtherDoNotStarve) {
  Runtime rt;
  constexpr int jobs = 64;
  std::latch all_started(jobs);
  std::atomic<int> finished{0};
  std::promise<void> done;
  for (int i = 0; i < jobs; ++i) {
    submit(rt, GetParam(), [&] {
      // Every job blocks until all 64 run at the same time.
      all_started.arrive_and_wait();
      if (++finished == jobs) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(patience), std::future_status::ready);
  EXPECT_GE(threads(rt, GetParam()), static_cast<std::size_t>(jobs));
}

TEST_P(EachPool, AThrowingJobIsLoggedAndThePoolGoesOn) {
  Runtime rt(limits(1));
  testing::internal::CaptureStdout();
  submit(rt, GetParam(), [] { throw std::runtime_error("job blew up"); });
  submit(rt, GetParam(), [] { throw 42; });
  std::promise<void> after;
  submit(rt, GetParam(), [&] { after.set_value(); });
  const auto status = after.get_future().wait_for(patience);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_NE(out.find("[app][ERROR]"), std::string::npos) << out;
  EXPECT_NE(out.find("job blew up"), std::string::npos) << out;
}

TEST_P(EachPool, IdleThreadsAboveTheCoreLeave) {
  Runtime rt(limits(512, 20ms));
  constexpr int jobs = 8;
  std::latch together(jobs);
  // The jobs are held until their threads are counted: a released thread may leave after its
  // idle time, which a busy machine can let pass before the count.
  std::promise<void> counted;
  std::shared_future<void> release = counted.get_future().share();
  for (int i = 0; i < jobs; ++i) {
    submit(rt, GetParam(), [&together, release] {
      together.arrive_and_wait();
      release.wait();
    });
  }
  together.wait();
  EXPECT_GE(threads(rt, GetParam()), static_cast<std::size_t>(jobs));
  counted.set_value();
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (threads(rt, GetParam()) > 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(threads(rt, GetParam()), 2u);

  // The pool still takes work afterwards.
  std::promise<void> later;
  submit(rt, GetParam(), [&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(patience), std::future_status::ready);
}

TEST_P(EachPool, QueuedJobsBeyondTheMaximumWaitTheirTurn) {
  Runtime rt(limits(3));
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  std::promise<void> done;
  for (int i = 0; i < 30; ++i) {
    submit(rt, GetParam(), [&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
      --running;
      if (++finished == 30) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(patience), std::future_status::ready);
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(threads(rt, GetParam()), 3u);
}

INSTANTIATE_TEST_SUITE_P(Pools, EachPool, testing::Values(Which::tasks, Which::blocking));

TEST(Runtime, RunBlockingGivesTheResultOrTheException) {
  Runtime rt;
  EXPECT_EQ(rt.run_blocking([] { return 6 * 7; }), 42);
  EXPECT_THROW(rt.run_blocking([]() -> int { throw std::logic_error("no"); }), std::logic_error);
}

TEST(Runtime, TimersFireNoEarlierThanTheirDelayAndInDeadlineOrder) {
  // One task thread, so the order in which the timer hands jobs over is the order they run.
  Runtime rt(limits(1));
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> all;
  const auto start = std::chrono::steady_clock::now();
  auto record = [&](int delay_ms) {
    return [&, delay_ms] {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(delay_ms));
      std::lock_guard lock(mutex);
      order.push_back(delay_ms);
      if (order.size() == 4) all.set_value();
    };
  };
  rt.run_after(120ms, record(120));
  rt.run_after(40ms, record(40));
  rt.run_after(80ms, record(80));
  rt.run_after(0ms, record(0));
  ASSERT_EQ(all.get_future().wait_for(patience), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 40, 80, 120}));
}

TEST(Runtime, CancelPreventsFiring) {
  Runtime rt;
  std::atomic<bool> cancelled_fired{false};
  std::promise<void> later;
  const auto id = rt.run_after(30ms, [&] { cancelled_fired = true; });
  const auto fired_id = rt.run_after(0ms, [] {});
  EXPECT_TRUE(rt.cancel(id));
  EXPECT_FALSE(rt.cancel(id));
  rt.run_after(100ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(patience), std::future_status::ready);
  EXPECT_FALSE(cancelled_fired.load());
  EXPECT_FALSE(rt.cancel(fired_id));  // already fired
}

TEST(Runtime, PendingTimersHoldNoPoolThread) {
  auto captured = std::make_shared<int>(0);
  std::atomic<int> fired{0};
  {
    Runtime rt;
    for (int i = 0; i < 1000; ++i) {
      rt.run_after(1h, [&fired, captured] { ++fired; });
    }
    EXPECT_LE(rt.task_threads(), 2u);
    EXPECT_EQ(rt.blocking_threads(), 0u);
    EXPECT_EQ(captured.use_count(), 1001);
  }
  // Destruction dropped the pending timers without running them, and released their jobs.
  EXPECT_EQ(fired.load(), 0);
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(Runtime, DestructionFinishesQueuedWork) {
  std::atomic<int> finished{0};
  {
    Runtime rt(limits(2));
    for (int i = 0; i < 40; ++i) {
      rt.spawn([&] {
        std::this_thread::sleep_for(1ms);
        ++finished;
      });
      rt.spawn_blocking([&] {
        std::this_thread::sleep_for(1ms);
        ++finished;
      });
    }
    // A task that hands work to the blocking pool while the runtime is being destroyed.
    rt.spawn([&rt, &finished] {
      std::this_thread::sleep_for(20ms);
      rt.spawn_blocking([&] { ++finished; });
    });
  }
  EXPECT_EQ(finished.load(), 81);
}

}  // namespace
}  // namespace velqo::core
