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

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

struct Slot {
  volatile sig_atomic_t live;
  int dir_fd;
  char name[NAME_MAX + 1];
};

// Process-wide by necessity: the handler has no other way to find the files.
Slot g_slots[InterruptCleanup::kSlots];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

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
  for (int i = 0; i < kSignalCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    bool is_default = (g_previous[i].sa_flags & SA_SIGINFO) == 0 && g_previous[i].sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigfillset(&action.sa_mask);  // one cleanup at a time
    g_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

InterruptCleanup::~InterruptCleanup() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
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
  for (int signal_number : kSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptCleanup::Hold::~Hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void InterruptCleanup::forget(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].live = 0;
}

}  // namespace kavrel
