// The frames of the Linux window layer, as they travel over its Unix domain sockets
// (docs/window-layer.md describes them for peers written in other languages). All
// numbers are little-endian; the structures below are the exact byte images.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kqwire {

static_assert(std::endian::native == std::endian::little,
              "the frames are sent as the byte images of these structures");

// "KQW1" and "KQR1" read as little-endian 32-bit numbers.
constexpr uint32_t kFrameMagic = 0x3157514B;
constexpr uint32_t kReplyMagic = 0x3152514B;

// What a frame asks for.
enum FrameKind : uint16_t {
    kKindSend = 1,  // deliver a message and answer with the procedure's result
    kKindPost = 2,  // deliver a message, no answer
    kKindQuery = 3, // answer the window's process id, owner, visibility and title
};

// The status of a reply. Every status other than kStatusOk is followed by the receiver
// closing the connection.
enum ReplyStatus : uint32_t {
    kStatusOk = 0,
    kStatusBadFrame = 1, // the frame breaks a rule of the protocol
    kStatusNoWindow = 2, // the addressed window does not exist (any more)
    kStatusForged = 3,   // the sending window of a copy-data message is not the peer's
    kStatusTooLarge = 4, // the body is larger than kMaxCopyDataBytes
};

struct FrameHeader {
    uint32_t magic; // kFrameMagic
    uint16_t kind;  // FrameKind
    uint16_t reserved;
    uint64_t target;  // the handle of the addressed window
    uint32_t message; // the window message number (0 for a query)
    uint32_t size;    // the number of body bytes that follow the header
    uint64_t wParam;
    uint64_t lParam; // for copy data: the sending window's handle
};
static_assert(sizeof(FrameHeader) == 40);
static_assert(offsetof(FrameHeader, target) == 8 && offsetof(FrameHeader, message) == 16 &&
              offsetof(FrameHeader, size) == 20 && offsetof(FrameHeader, wParam) == 24 &&
              offsetof(FrameHeader, lParam) == 32);

struct ReplyHeader {
    uint32_t magic;  // kReplyMagic
    uint32_t status; // ReplyStatus
    int64_t result;  // the procedure's result (send) or 0
    uint32_t size;   // the number of body bytes that follow (a query's WindowInfo)
    uint32_t flags;  // kReplyWatched, else 0
};
static_assert(sizeof(ReplyHeader) == 24);
static_assert(offsetof(ReplyHeader, result) == 8 && offsetof(ReplyHeader, size) == 16);

// Set in the answer to a query when the receiver keeps the connection open until the
// window is destroyed, and closes it then: while the querier sees the connection open, the
// window lives (the kernel closes it as well when the receiving process ends).
constexpr uint32_t kReplyWatched = 1;

// The body of a query's reply, followed by the title's bytes (size - 16 of them).
struct WindowInfo {
    uint32_t pid;
    uint32_t flags; // kInfoVisible
    uint64_t parent;
};
static_assert(sizeof(WindowInfo) == 16);
constexpr uint32_t kInfoVisible = 1;

// The longest query reply a peer accepts; titles are short, so anything longer is broken.
constexpr uint32_t kMaxInfoBytes = 64u * 1024u;

// A window handle carries the id of the process that owns the window in its upper 32
// bits, so that a receiver can check a claimed sending window against the peer's
// credentials without asking anyone.
constexpr uint32_t HandleProcessId(uint64_t handle) {
    return static_cast<uint32_t>(handle >> 32);
}

} // namespace kqwire
