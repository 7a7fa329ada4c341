// The time limits of the Linux window layer, in one place. The shipped library always uses
// the defaults below and reads no configuration; only tests, which link the layer directly,
// shorten them before the layer's first window, so that a test of a deadline waits out a
// short one. They bound only what a broken or hostile peer can hold up: a live peer writes
// a frame and answers a query at once.
#pragma once

#include <chrono>

namespace kqplatform {

struct KQWindowLimits {
    // How long a frame that has begun may take in all to arrive, and how long a sender
    // waits in all for the reply that ends a frame's exchange, before the connection is
    // given up. A total deadline, never renewed by a byte that trickles in.
    std::chrono::seconds frameDeadline{10};
    // How long a querier waits in all for the answer to a query (a search waits this long
    // at most for all of its queries together).
    std::chrono::seconds queryReply{5};
    // How long an accepted connection may take to bring its first frame.
    std::chrono::seconds firstFrame{10};
    // How long a connection that has carried only queries may stay quiet.
    std::chrono::seconds idleQuery{600};
};

// The process-wide limits. Changed only before the layer makes its first window.
KQWindowLimits& WindowLimits();

} // namespace kqplatform
