/*
 * Polls descriptors 0 to 2 once without waiting and fills the closed ones in ascending order, so
 * that open() lands in the gap just found.
 */
#include "app/process_setup.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vantaglide::app {

void prepare_process() {
  // No events are requested: poll reports POLLNVAL for a closed descriptor regardless.
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int ready;
  do {
    ready = poll(fds, 3, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready >= 0) {
    for (const pollfd& fd : fds) {
      if (fd.revents & POLLNVAL) {
        // open() returns the lowest free descriptor, which is this one.
        int reopened = open("/dev/null", fd.fd == 0 ? O_RDONLY : O_WRONLY);
        // On a different number, the descriptor is copied into place and the spare closed.
        if (reopened >= 0 && reopened != fd.fd) {
          dup2(reopened, fd.fd);
          close(reopened);
        }
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace vantaglide::app
