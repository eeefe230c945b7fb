#include "driver/interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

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

struct Slot {
  volatile sig_atomic_t live;
  int dir_fd;
  char name[NAME_MAX + 1];
};

// Process-wide by necessity: the handler has no other way to find the files.
Slot g_slots[InterruptCleanup::kSlots];
struct sigaction g_previous[kSignalLimit];
bool g_installed[kSignalLimit];

void remove_and_reraise(int signal_number) {
  int saved_errno = errno;
  for (Slot& slot : g_slots) {
    if (slot.live) unlinkat(slot.dir_fd, slot.name, 0);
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
  for_each_signal([](int signal_number) {
    if (signal_number <= 0 || signal_number >= kSignalLimit || !g_installed[signal_number]) return;
    sigaction(signal_number, &g_previous[signal_number], nullptr);
    g_installed[signal_number] = false;
  });
}

int InterruptCleanup::remember(int dir_fd, const char* name) {
  size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.live) continue;
    slot.dir_fd = dir_fd;
    std::memcpy(slot.name, name, length + 1);
    // The entry is whole before the handler may see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.live = 1;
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
  if (slot >= 0 && slot < kSlots) g_slots[slot].live = 0;
}

}  // namespace kavrel
