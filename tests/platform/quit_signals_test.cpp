// The last moment before the process replaces itself: a quit signal caught before it calls the
// replacement off, and one that comes during it ends the process with 0 at once rather than be
// lost to the exec; and the note of a quit that waits on other threads watch. Each case runs in a
// child of its own, as the catch lasts for the process.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/quit_signals.hpp"

namespace vigil::platform {
namespace {

constexpr int kReplacementWentAhead = 7;

// Whether the calling thread holds SIGTERM back.
bool held() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1;
}

TEST(QuitSignalsDeathTest, AQuitSignalBeforeOrDuringTheLastMomentWinsOverTheReplacement) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Caught before: the replacement is called off, and the signals are handled as before.
  EXPECT_EXIT(
      {
        if (!catch_quit_signals()) ::_exit(1);
        ::raise(SIGHUP);
        {
          const BeforeReplacement moment;
          if (!moment.quit_came() || held()) ::_exit(kReplacementWentAhead);
        }
        ::_exit(held() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // During it, on a thread that does not hold the signals: the process ends with 0 there.
  EXPECT_EXIT(
      {
        if (!catch_quit_signals()) ::_exit(1);
        std::promise<void> now;
        std::thread other([later = now.get_future()] {
          later.wait();
          ::raise(SIGTERM);
        });
        {
          const BeforeReplacement moment;
          if (moment.quit_came() || !held()) ::_exit(2);
          now.set_value();
          other.join();
        }
        ::_exit(kReplacementWentAhead);
      },
      ::testing::ExitedWithCode(0), "");
  // None: the replacement goes ahead with the signals held, so one that comes stays for the new
  // program; without it, they are handled as before.
  EXPECT_EXIT(
      {
        if (!catch_quit_signals()) ::_exit(1);
        {
          const BeforeReplacement moment;
          if (moment.quit_came() || !held()) ::_exit(2);
        }
        ::_exit(held() ? 3 : kReplacementWentAhead);
      },
      ::testing::ExitedWithCode(kReplacementWentAhead), "");
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The descriptor a wait on another thread watches turns readable with the first quit signal and stays
// so, also once the main loop's reader has emptied its own.
TEST(QuitSignalsDeathTest, AQuitStaysNotedForWaitsOnOtherThreadsOnceTheMainLoopHasReadIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Result<int> came = quit_came_descriptor();
        const Result<int> wake = catch_quit_signals();
        if (!came || !wake || *came == *wake) ::_exit(1);
        if (readable(*came)) ::_exit(2);
        ::raise(SIGTERM);
        if (!readable(*wake) || !readable(*came)) ::_exit(3);
        drain_quit_signals();
        if (readable(*wake)) ::_exit(4);
        ::_exit(readable(*came) ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vigil::platform
