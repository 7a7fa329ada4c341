// One message between the library and a kernel client: routing facts and an owned body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQTypes.h"

// A message is passed by pointer, and whoever holds the pointer owns it. The body's first
// eight bytes are the operation code and the request id (little-endian int32 each), which
// the log text shows; everything after them belongs to the operation's layout.
//
// Nothing in the system copies a message, so copying is not offered: a copy that shared
// the body would free it twice.
class KQ_EXPORT KQData {
public:
    // Copies `size` bytes from `bytes`. A null pointer or a size of 0 gives an empty
    // message (size 0, no body); that is not an error.
    KQData(KQHWND source, uint32_t size, const void* bytes);
    virtual ~KQData();

    KQData(const KQData&) = delete;
    KQData& operator=(const KQData&) = delete;

    uint32_t Size() const { return size_; }
    // The body, or null exactly when Size() is 0.
    const uint8_t* Data() const { return bytes_.get(); }
    // The window that sent the message, to which an answer goes.
    KQHWND SourceWnd() const { return source_; }

    // ":\tc-<channel>,\tid=<request id>,\tapi=<operation name>" for the transport's log
    // lines. A body too short for the code or the id shows 0 (and "API_Unkown").
    std::string Text() const;
    // Two capital hexadecimal digits per byte, in byte order; empty for an empty message.
    std::string DataString() const;
    // Rebuilds a message from the text DataString gives (small letters are accepted too).
    // Null for an odd length, a text shorter than two characters, or any character that
    // is not a hexadecimal digit; never throws. The message has no source and no target
    // window; the caller owns it.
    static KQData* FromString(const std::string& text);

    // Written directly by the client registry: the channel the message belongs to and the
    // window SendData delivers it to. 0 and null when the message is made.
    int channel = 0;
    KQHWND targetWnd = nullptr;

private:
    KQHWND source_ = nullptr;
    uint32_t size_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
};
