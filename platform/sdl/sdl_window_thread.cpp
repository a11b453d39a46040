// The window's thread: its loop of waiting on SDL, typing keys, presenting, and the game thread's mailbox.
#include "platform/sdl/sdl_window_thread.h"

#include <algorithm>
#include <cstdint>

#include <SDL_syswm.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ironfury {

namespace {

enum StartState { kStarting, kStarted, kFailed };

// SDL keeps the screen saver away by telling the X server every 30 s while it pumps events; a
// window that rests longer looks that often.
constexpr Time kScreenSaverLook = 29 * kTimeUnitsPerSecond;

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
  pthread_setname_np(pthread_self(), "window");  // for tools that count a thread's wake-ups
  const Window opened = opener(error);
  if (opened.window) {
    window_ = opened.window;
    refreshPeriod_ = opened.refreshPeriod;
    presenter_ = std::make_unique<WindowPresenter>(window_);
    wakeEvent_ = SDL_RegisterEvents(1);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    windowThread_ = std::this_thread::get_id();
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      displayFd_ = ConnectionNumber(info.info.x11.display);
      SDL_SetEventFilter(&WindowThread::fromOtherThreads, this);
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
  if (displayFd_ >= 0) SDL_SetEventFilter(nullptr, nullptr);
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

int SDLCALL WindowThread::fromOtherThreads(void* self, SDL_Event* event) {
  auto* window = static_cast<WindowThread*>(self);
  if (std::this_thread::get_id() == window->windowThread_) return 1;
  // SDL would queue it only after its filter, so a wake-up now could find it not there yet: the
  // event waits here instead, and this thread queues it itself once woken.
  {
    std::lock_guard<std::mutex> lock(window->mailboxMutex_);
    window->mailbox_.push_back(*event);
  }
  notify(window->ownWakeFd_);
  return 0;
}

void WindowThread::takeMailbox() {
  std::vector<SDL_Event> events;
  {
    std::lock_guard<std::mutex> lock(mailboxMutex_);
    events.swap(mailbox_);
  }
  if (events.empty()) return;
  // SDL takes its joystick lock before its event lock when its drivers push (and its controller
  // layer the joystick lock inside the event lock): taken first here too, so no order inverts.
  SDL_LockJoysticks();
  for (SDL_Event& event : events) SDL_PushEvent(&event);
  SDL_UnlockJoysticks();
}

bool WindowThread::waitForEvent(SDL_Event& event, int timeoutMs) {
  if (displayFd_ < 0) return timeoutMs < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeoutMs) != 0;
  // On X11, rest on the connection, the game thread's and other threads' descriptor and the
  // sources' own: SDL's own wait would need a round trip through the server for every picture
  // handed over, and polls while a pad is open. What Xlib has already read (a present's reply
  // brings events along) and what SDL's queue holds are taken first.
  takeMailbox();
  if (SDL_PollEvent(&event)) return true;
  std::vector<pollfd> fds{{displayFd_, POLLIN, 0}, {ownWakeFd_, POLLIN, 0}};
  sourceFds_.clear();
  for (const std::unique_ptr<InputSource>& source : sources_) source->descriptors(sourceFds_);
  for (const int fd : sourceFds_) fds.push_back({fd, POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeoutMs) > 0) {
    if (fds[1].revents & POLLIN) drain(ownWakeFd_);
    const Time now = clock_();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      for (const std::unique_ptr<InputSource>& source : sources_) source->drain(fds[i].fd, now);
    }
  }
  takeMailbox();
  return SDL_PollEvent(&event) != 0;
}

int WindowThread::waitTimeoutMs(Time now) const {
  Time next = displayFd_ >= 0 ? now + kScreenSaverLook : kNoDeadline;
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
  std::vector<KeyText> taken;
  const int quit = takeInput(taken);
  for (const KeyText& key : taken) keys.type(key);
  return quit;
}

int WindowThread::takeInput(std::vector<KeyText>& keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys.insert(keys.end(), pendingKeys_.begin(), pendingKeys_.end());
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
