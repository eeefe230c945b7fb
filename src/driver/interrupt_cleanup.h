#ifndef KAVREL_DRIVER_INTERRUPT_CLEANUP_H_
#define KAVREL_DRIVER_INTERRUPT_CLEANUP_H_

#include <signal.h>

namespace kavrel {

// Removes the run's half-written files when a signal arrives whose default
// action ends the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2, the real-time signals, the CPU and file size limits, the
// signals of program faults and the rest of that kind), then lets the signal
// end the process as it would have without kavrel's handler. SIGKILL cannot
// be caught: a run it ends leaves its temporary files.
//
// A signal handler can reach only static storage, so the files to remove are
// kept in a small fixed table, the one piece of process-wide state of the
// driver. Runs that did not ask for the cleanup never touch it (remember()
// does nothing while no object exists), so such runs share nothing. Runs in
// several threads may each hold an object: the first installs the handlers,
// the last puts the previous dispositions back. A slot is claimed atomically,
// written completely and only then marked live; the handler only calls
// unlinkat, which is async-signal-safe.
class InterruptCleanup {
 public:
  // The most files registered at once: each run writes one archive or one
  // extracted file at a time.
  static constexpr int kSlots = 64;

  // Installs the handler for each of the signals above whose disposition is
  // the default one (a signal the caller ignores, as nohup does for SIGHUP,
  // stays ignored), unless another object already did. The last object to
  // go puts the previous dispositions back, so a program may make many runs
  // one after another.
  InterruptCleanup();
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // Registers the entry name of directory dir_fd for removal; the
  // descriptor must stay open until forget(). Returns the slot, or -1 when no
  // object exists, every slot is taken or the name is too long (the file is
  // then only removed by the normal paths).
  static int remember(int dir_fd, const char* name);
  // Ends the registration of a slot from remember() (-1 is ignored).
  static void forget(int slot);

  // Holds the signals above back while it exists, so that a file created
  // and then registered cannot be left behind by a signal in between; a
  // signal that arrived meanwhile is handled when the object goes.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    sigset_t previous_;
  };
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_INTERRUPT_CLEANUP_H_
