// The window's thread: its loop of waiting on SDL, typing keys, presenting, and the game thread's mailbox.
#include "platform/sdl/sdl_window_thread.h"

#include <algorithm>
#include <cstdint>

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ironfury {

namespace {

enum StartState { kStarting, kStarted, kFailed };

// The longest the window's thread rests on X11 without a look at SDL's own queue.
constexpr int kQuietLookMs = 100;

void notify(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

}  // namespace

WindowThread::WindowThread(Clock clock)
    : clock_(std::move(clock)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ownWakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

std::unique_ptr<WindowThread> WindowThread::start(Opener opener, Clock clock, std::string& error) {
  std::unique_ptr<WindowThread> thread(new WindowThread(std::move(clock)));
  if (thread->wakeFd_ < 0 || thread->ownWakeFd_ < 0) {
    error = "cannot open a window: no event descriptor for the game thread's rests";
    return nullptr;
  }
  std::mutex startLock;
  std::condition_variable started;
  int state = kStarting;
  WindowThread* self = thread.get();
  thread->thread_ = std::thread(
      [self, &opener, &error, &startLock, &started, &state] { self->run(opener, error, startLock, started, state); });
  std::unique_lock<std::mutex> lock(startLock);
  started.wait(lock, [&] { return state != kStarting; });
  if (state == kFailed) {
    lock.unlock();
    thread->thread_.join();
    return nullptr;
  }
  return thread;
}

WindowThread::~WindowThread() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  if (ownWakeFd_ >= 0) close(ownWakeFd_);
}

void WindowThread::run(const Opener& opener, std::string& error, std::mutex& startLock,
                       std::condition_variable& started, int& state) {
  const Window opened = opener(error);
  if (opened.window) {
    window_ = opened.window;
    refreshPeriod_ = opened.refreshPeriod;
    presenter_ = std::make_unique<WindowPresenter>(window_);
    wakeEvent_ = SDL_RegisterEvents(1);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      displayFd_ = ConnectionNumber(info.info.x11.display);
    }
    SDL_StartTextInput();
  }
  {
    // Told under the lock: the waiting thread owns `started` and may end it the moment it wakes.
    std::lock_guard<std::mutex> lock(startLock);
    state = opened.window ? kStarted : kFailed;
    started.notify_one();
  }
  if (!opened.window) return;
  loop();
  sources_.clear();
  presenter_.reset();
  SDL_DestroyWindow(window_);
  SDL_Quit();
}

void WindowThread::wake() {
  if (displayFd_ >= 0) {
    notify(ownWakeFd_);
    return;
  }
  // Elsewhere a pushed event ends SDL's own wait.
  SDL_Event event{};
  event.type = wakeEvent_;
  SDL_PushEvent(&event);
}

void WindowThread::clearWake() { drain(wakeFd_); }

bool WindowThread::waitForEvent(SDL_Event& event, int timeoutMs) {
  if (displayFd_ < 0) return timeoutMs < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeoutMs) != 0;
  // On X11, rest on the connection and the game thread's descriptor: SDL's own wait would need a
  // round trip through the server for every picture handed over. What Xlib has already read (a
  // present's reply brings events along) and what SDL's queue holds are taken first. Events that
  // other threads push into SDL's queue (a pad plugged in, a test's events) wake nothing: they are
  // seen at the next look, at most kQuietLookMs away, or sooner while a source needs polling.
  if (SDL_PollEvent(&event)) return true;
  pollfd fds[2] = {{displayFd_, POLLIN, 0}, {ownWakeFd_, POLLIN, 0}};
  const int bounded = timeoutMs < 0 ? kQuietLookMs : std::min(timeoutMs, kQuietLookMs);
  if (poll(fds, 2, bounded) > 0 && (fds[1].revents & POLLIN)) drain(ownWakeFd_);
  return SDL_PollEvent(&event) != 0;
}

int WindowThread::waitTimeoutMs(Time now) const {
  Time next = kNoDeadline;
  for (const std::unique_ptr<InputSource>& source : sources_) {
    next = std::min(next, source->nextDeadline());
    // SDL's own wait also falls back to polling while a joystick is open.
    if (source->needsPolling()) next = std::min(next, now + kInputPollInterval);
  }
  if (next == kNoDeadline) return -1;
  if (next <= now) return 0;
  // Rounded up, so the wait never ends before the deadline it is for.
  return static_cast<int>((next - now + kTimeUnitsPerMillisecond - 1) / kTimeUnitsPerMillisecond);
}

void WindowThread::loop() {
  int quit = kNoQuit;
  for (;;) {
    SDL_Event event;
    const int timeoutMs = waitTimeoutMs(clock_());
    const bool got = waitForEvent(event, timeoutMs);
    const Time now = clock_();
    if (got) {
      do {
        if (event.type == SDL_QUIT) quit = 0;
        handle(event, now);
      } while (SDL_PollEvent(&event));
    }
    for (const std::unique_ptr<InputSource>& source : sources_) source->update(now, typed_);
    presentIfDue();
    publish(quit);
    quit = kNoQuit;
    runTask();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
}

void WindowThread::handle(const SDL_Event& event, Time now) {
  for (const std::unique_ptr<InputSource>& source : sources_) {
    if (source->handle(event, now, typed_)) return;
  }
  if (event.type == wakeEvent_ || event.type == SDL_QUIT) return;
  if (event.type == SDL_WINDOWEVENT) {
    // A window shown again, resized or uncovered gets the whole picture again.
    const Uint8 what = event.window.event;
    if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SHOWN || what == SDL_WINDOWEVENT_SIZE_CHANGED ||
        what == SDL_WINDOWEVENT_RESTORED) {
      wholeDue_ = true;
    }
    return;
  }
  KeyEventResult result = keyMapper_.map(event);
  if (result.toggleFullscreen) {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    wholeDue_ = true;
  }
  for (KeyText& key : result.keys) typed_.push_back(std::move(key));
}

void WindowThread::publish(int quitStatus) {
  if (typed_.empty() && quitStatus == kNoQuit) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (KeyText& key : typed_) {
      if (pendingKeys_.size() < kPendingKeyLimit) pendingKeys_.push_back(std::move(key));
    }
    if (quitStatus_ == kNoQuit) quitStatus_ = quitStatus;
    inputWaiting_.store(true, std::memory_order_release);
  }
  typed_.clear();
  notify(wakeFd_);
}

void WindowThread::notifyGame() { notify(wakeFd_); }

void WindowThread::requestQuit(int status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quitStatus_ == kNoQuit) quitStatus_ = status;
    inputWaiting_.store(true, std::memory_order_release);
  }
  notify(wakeFd_);
}

int WindowThread::takeInput(KeyBuffer& keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const KeyText& key : pendingKeys_) keys.type(key);
  pendingKeys_.clear();
  inputWaiting_.store(false, std::memory_order_release);
  return quitStatus_;
}

void WindowThread::handOver(const Screen& picture) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *handed_ = picture;
    fresh_ = true;
  }
  wake();
}

void WindowThread::setTitle(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

void WindowThread::call(const std::function<void()>& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  lock.unlock();
  wake();
  lock.lock();
  taskDone_.wait(lock, [&] { return task_ == nullptr; });
}

void WindowThread::runTask() {
  const std::function<void()>* task = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task = task_;
  }
  if (!task) return;
  (*task)();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = nullptr;
  }
  taskDone_.notify_all();
}

void WindowThread::presentIfDue() {
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fresh_) {
      // The game thread's copy becomes the one shown; its next copy goes into the other buffer.
      std::swap(handed_, showing_);
      fresh_ = false;
      fresh = true;
      havePicture_ = true;
    }
  }
  if (!havePicture_ || (!fresh && !wholeDue_)) return;
  const bool whole = wholeDue_;
  wholeDue_ = false;
  if (presenter_->present(*showing_, whole) && presented_) presented_(*showing_);
}

}  // namespace ironfury
