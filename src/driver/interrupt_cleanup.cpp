#include "driver/interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace kavrel {

namespace {

// The signals whose default action ends the process (on some systems with a
// core dump) and that a handler can catch; SIGKILL cannot be caught, so a run
// it ends leaves its temporary files behind. The real-time signals, whose
// range is known only at run time, are added by for_each_signal().
constexpr int kNamedSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls f(signal_number) for every signal above and every real-time signal.
template <class F>
void for_each_signal(F f) {
  for (int signal_number : kNamedSignals) f(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) f(signal_number);
#endif
}

// Signal numbers index the saved dispositions below.
#ifdef NSIG
constexpr int kSignalLimit = NSIG;
#else
constexpr int kSignalLimit = 65;
#endif

enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state;
  int dir_fd;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

// Process-wide by necessity: the handler has no other way to find the files,
// and signal dispositions belong to the process. The dispositions and the
// count of objects change under the mutex; slots are claimed atomically.
Slot g_slots[InterruptCleanup::kSlots];
std::mutex g_install_mutex;
int g_objects = 0;  // under g_install_mutex
std::atomic<int> g_active{0};
struct sigaction g_previous[kSignalLimit];
bool g_installed[kSignalLimit];

void remove_and_reraise(int signal_number) {
  int saved_errno = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kLive) unlinkat(slot.dir_fd, slot.name, 0);
  }
  // Back to the default action; the signal is blocked while this handler
  // runs, so it takes effect as soon as the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

InterruptCleanup::InterruptCleanup() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  g_active.store(1, std::memory_order_release);
  if (g_objects++ > 0) return;
  for_each_signal([](int signal_number) {
    if (signal_number <= 0 || signal_number >= kSignalLimit) return;
    struct sigaction& previous = g_previous[signal_number];
    g_installed[signal_number] = false;
    if (sigaction(signal_number, nullptr, &previous) != 0) return;  // reserved by the C library
    bool is_default = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
    if (!is_default) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigfillset(&action.sa_mask);  // one cleanup at a time
    g_installed[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
  });
}

InterruptCleanup::~InterruptCleanup() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (--g_objects > 0) return;
  g_active.store(0, std::memory_order_release);
  for_each_signal([](int signal_number) {
    if (signal_number <= 0 || signal_number >= kSignalLimit || !g_installed[signal_number]) return;
    sigaction(signal_number, &g_previous[signal_number], nullptr);
    g_installed[signal_number] = false;
  });
}

int InterruptCleanup::remember(int dir_fd, const char* name) {
  if (g_active.load(std::memory_order_acquire) == 0) return -1;
  size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) continue;
    slot.dir_fd = dir_fd;
    std::memcpy(slot.name, name, length + 1);
    // The entry is whole before the handler may see it.
    slot.state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

InterruptCleanup::Hold::Hold() {
  sigset_t held;
  sigemptyset(&held);
  for_each_signal([&held](int signal_number) { sigaddset(&held, signal_number); });
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptCleanup::Hold::~Hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void InterruptCleanup::forget(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace kavrel
