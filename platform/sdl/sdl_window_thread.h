// The window's own thread: SDL's video and events, the keys they type, and every present.
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/keyboard.h"
#include "display/screen.h"
#include "display/time.h"
#include "platform/sdl/sdl_input_source.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_presenter.h"

namespace ironfury {

// The game thread talks to the window only through this: it takes the keys typed, hands over
// finished pictures and goes on at once; scaling and presenting happen here, on the thread that
// made the window, which also answers window events, close and Alt+Enter by itself.
class WindowThread {
 public:
  struct Window {
    SDL_Window* window = nullptr;
    Time refreshPeriod = 0;
  };
  // Runs on the new thread; initialises SDL's video and makes the window, or says why not.
  using Opener = std::function<Window(std::string& error)>;
  using Clock = std::function<Time()>;
  // Called on the window's thread after each picture reaches the window.
  using PresentListener = std::function<void(const Screen&)>;
  static constexpr int kNoQuit = -1;
  // Keys typed while the game does not look; beyond them a flood is dropped, as a full buffer would.
  static constexpr std::size_t kPendingKeyLimit = 4096;

  // Starts the thread and opens the window there; nothing, with the cause in `error`.
  static std::unique_ptr<WindowThread> start(Opener opener, Clock clock, std::string& error);
  // Closes the window, ends SDL and the thread.
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  Time refreshPeriod() const { return refreshPeriod_; }
  // The game thread rests on this descriptor: readable when keys or a close have arrived.
  int wakeDescriptor() const { return wakeFd_; }
  // Empties the descriptor after a rest that it ended.
  void clearWake();
  // True when keys or a close wait to be taken; cheap enough for every yield point.
  bool inputWaiting() const { return inputWaiting_.load(std::memory_order_acquire); }
  // Types the keys that arrived, in order, into `keys` (a full buffer drops the rest, as the
  // keyboard would). Returns the exit status asked for by a close, or kNoQuit.
  int takeInput(KeyBuffer& keys);
  // The same, every key appended to `keys`, for a host that buffers them itself.
  int takeInput(std::vector<KeyText>& keys);
  // Copies `picture` for the window's thread to show, and returns without waiting for it.
  void handOver(const Screen& picture);
  // Ends the game thread's rest at once, for input that arrives elsewhere. Any thread.
  void wakeGame() {
    inputWaiting_.store(true, std::memory_order_release);
    notifyGame();
  }
  // Ends the game at its next yield point with `status`. Any thread.
  void requestQuit(int status);
  // Runs `task` on the window's thread; returns once it has run.
  void call(const std::function<void()>& task);

  // On the window's thread only (inside call()).
  void setPresentListener(PresentListener listener) { presented_ = std::move(listener); }
  void setTitle(const std::string& title);
  std::string title() const { return window_ ? SDL_GetWindowTitle(window_) : ""; }
  void addInputSource(std::unique_ptr<InputSource> source) { sources_.push_back(std::move(source)); }
  void screenStarts(ScreenKind kind) {
    for (const std::unique_ptr<InputSource>& source : sources_) source->screenStarts(kind);
  }
  void playOnly(int fighter) {
    for (const std::unique_ptr<InputSource>& source : sources_) source->playOnly(fighter);
  }

 private:
  WindowThread(Clock clock);
  void run(const Opener& opener, std::string& error, std::mutex& startLock, std::condition_variable& started,
           int& state);
  void loop();
  void wake();
  // SDL's event filter: an event pushed by another thread goes to the mailbox and wakes this one.
  static int SDLCALL fromOtherThreads(void* self, SDL_Event* event);
  // Pushes the mailbox's events into SDL's queue, from this thread.
  void takeMailbox();
  int waitTimeoutMs(Time now) const;
  // Waits up to `timeoutMs` (-1: no limit) for an event; false when none came.
  bool waitForEvent(SDL_Event& event, int timeoutMs);
  void handle(const SDL_Event& event, Time now);
  void publish(int quitStatus);
  void notifyGame();
  void runTask();
  void presentIfDue();

  Clock clock_;
  std::thread thread_;
  int wakeFd_ = -1;
  int ownWakeFd_ = -1;   // the window's thread rests on it beside the display connection
  int displayFd_ = -1;   // the X11 connection's socket, when there is one
  Uint32 wakeEvent_ = 0;
  Time refreshPeriod_ = 0;

  // Only the window's thread touches these.
  std::thread::id windowThread_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<WindowPresenter> presenter_;
  KeyMapper keyMapper_;
  std::vector<std::unique_ptr<InputSource>> sources_;
  std::vector<KeyText> typed_;
  std::vector<int> sourceFds_;
  std::unique_ptr<Screen> showing_ = std::make_unique<Screen>();
  bool havePicture_ = false;
  bool wholeDue_ = true;
  PresentListener presented_;

  // Shared with the game thread, behind `mutex_`.
  std::mutex mutex_;
  std::condition_variable taskDone_;
  std::vector<KeyText> pendingKeys_;
  int quitStatus_ = kNoQuit;
  std::unique_ptr<Screen> handed_ = std::make_unique<Screen>();
  bool fresh_ = false;
  const std::function<void()>* task_ = nullptr;
  bool stopping_ = false;
  std::atomic<bool> inputWaiting_{false};

  // Events other threads pushed, behind their own lock (SDL holds its own while it filters).
  std::mutex mailboxMutex_;
  std::vector<SDL_Event> mailbox_;
};

}  // namespace ironfury
