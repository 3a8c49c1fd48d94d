// The control socket's connections, served from one thread with poll.
#pragma once
#include <signal.h>

// Accepts and serves clients on listen_fd until stop_requested(). Each
// connection gets one read, one reply and a short drain, within its own
// deadline, so a silent client never delays another. wait_mask is the
// signal mask used while waiting (SIGTERM/SIGINT unblocked): the caller
// keeps them blocked otherwise, so a stop request is never missed.
void serve_connections(int listen_fd, const sigset_t* wait_mask);
