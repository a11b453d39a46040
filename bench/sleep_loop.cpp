// Reference for the CPU-share measurement: a loop of one-millisecond sleeps, the least a
// program that must look at its input once a millisecond can cost. Runs until killed.
#include <chrono>
#include <thread>

#include <sys/prctl.h>

int main() {
  constexpr unsigned long kTimerSlackNs = 1000;  // as the SDL host sets it
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
