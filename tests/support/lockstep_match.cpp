// Test support: lockstep machines on threads in a simulated world.
#include "tests/support/lockstep_match.h"

#include <thread>

#include "display/display.h"
#include "game/flow.h"

namespace ironfury::testing {

namespace {

void playOne(lockstep::MemoryWorld& world, int machine, const MatchPlan& plan, const MachinePlan& me,
             MachineResult& out) {
  lockstep::LockstepIo& io = world.io(machine);
  while (io.realNow() < me.startsAt) io.restUntil(me.startsAt);
  // A copy for this machine: the plan is shared by all the threads, and only seat and start
  // differ.
  lockstep::LockstepSettings settings = plan.settings;
  settings.seat = me.seat;
  settings.realStart = me.realStart;
  lockstep::LockstepHost host(io, settings);
  // Declared after the host it wraps, so it is destroyed first.
  std::unique_ptr<Host> wrapper = me.wrap ? me.wrap(host) : nullptr;
  playMachine(host, wrapper ? *wrapper : static_cast<Host&>(host), *plan.edition, out);
}

}  // namespace

// The display draws and reads through gameHost, while the logs, streams and statistics come from
// host, even when a wrapper stands between them. A game that quits by itself leaves reachedEnd
// false and desync and failure empty.
void playMachine(lockstep::LockstepHost& host, Host& gameHost, const Edition& edition, MachineResult& out) {
  Display display(gameHost);
  try {
    runGame(display, edition);
    display.endProgram();
  } catch (const lockstep::RunStopped&) {
    out.reachedEnd = true;
    out.screen = display.screen();  // before the end's flush, which changes no pixel anyway
    display.endProgram();
  } catch (const lockstep::Desync& desync) {
    out.desync = desync;
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  // A stopped run has saved its picture already; the other endings, failures included, take it
  // here.
  if (!out.reachedEnd) out.screen = display.screen();
  out.sound = host.soundLog();
  out.typed = host.typed();
  out.pressed = host.pressed();
  out.streams = {host.clock().stream(0), host.clock().stream(1)};
  out.stats = host.stats();
  out.realStart = host.realStart();
  out.agreedChecks = host.checks().agreed();
  out.checks = host.checks().mine().size();
}

std::vector<MachineResult> playLockstep(const MatchPlan& plan) {
  lockstep::MemoryWorld world;
  // Added in plan order, because the plan's index serves as the machine number from here on. Links
  // and keys are also set up before any thread starts.
  for (const MachinePlan& m : plan.machines) world.addMachine(m.startsAt);
  world.connect(0, 1, plan.link);
  // Machines from 2 up watch machine 0: a plan of four has watchers 2 and 3.
  for (std::size_t i = 2; i < plan.machines.size(); ++i) world.watch(0, static_cast<int>(i), plan.link);
  for (std::size_t i = 0; i < plan.machines.size(); ++i) {
    for (const TimedKey& k : plan.machines[i].keys) world.typeAt(static_cast<int>(i), k.at, k.key);
  }
  // Sized before the threads start: each writes only its own element, so no lock is needed and the
  // references stay valid.
  std::vector<MachineResult> results(plan.machines.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < plan.machines.size(); ++i) {
    // The index is captured by value, since the loop changes it while threads run; the rest is
    // shared by reference until the joins below.
    threads.emplace_back([&, i] {
      const int machine = static_cast<int>(i);
      try {
        playOne(world, machine, plan, plan.machines[i], results[i]);
      } catch (const std::exception& e) {
        // Catches what playMachine() can't, such as a failure while building the host; an
        // exception leaving a thread would end the whole test program.
        results[i].failure = e.what();
      }
      // Reached after a failure too, so the world learns that this machine is gone.
      world.leave(machine);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 2; i < plan.machines.size(); ++i) results[i].watched = world.watchTraffic(static_cast<int>(i));
  return results;
}

// Order counts. The text isn't compared, as seat and sequence number say which key it was.
bool sameKeysTyped(const std::vector<lockstep::TypedKey>& a, const std::vector<lockstep::TypedKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].seat != b[i].seat || a[i].seq != b[i].seq || a[i].gameAt != b[i].gameAt || a[i].dropped != b[i].dropped ||
        a[i].barred != b[i].barred) {
      return false;
    }
  }
  return true;
}

}  // namespace ironfury::testing
