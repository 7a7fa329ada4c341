// The two ends of one web call through the registry: what the call frame hands to
// KQClientManager::Call, and what it gets back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQTypes.h"
#include "clients/KQClientManager.h"

class KQData;

// What the call frame hands over: the channel (already normalised) and the user, the
// operation's name for the step lines, and how the request message is made once its
// request id and the server window are known. `package` runs under the record's lock
// and answers what the operation's Package gives, a new message that Call takes over
// at once.
struct KQClientManager::CallRequest {
    int channel = 0;
    int userId = 0;
    const char* apiName = "";
    std::function<KQData*(int requestId, KQHWND serverWindow)> package;
};

// What the call frame gets back: the answer, if one came, and the record's lock, held
// until the result goes, so that the frame reads the answer and writes its last line
// before the channel's next call steps in. The answer is released before the lock.
class KQClientManager::CallResult {
public:
    CallResult() = default;
    CallResult(std::unique_lock<std::recursive_mutex> lock, int channel,
               std::unique_ptr<KQData> answer);
    CallResult(CallResult&&) noexcept = default;
    CallResult& operator=(CallResult&&) noexcept = default;
    CallResult(const CallResult&) = delete;
    CallResult& operator=(const CallResult&) = delete;
    ~CallResult() = default;

    // True when the client answered the call.
    bool Answered() const { return reader_ != nullptr; }
    // The channel as the client record holds it.
    int Channel() const { return channel_; }
    // Reads the answer into the operation's result structure; false when there is no
    // answer or it does not parse. Texts and arrays of the result stay valid as long
    // as this object.
    template <typename Results> bool Parse(Results& results) {
        return reader_ != nullptr && Results::Parse(*reader_, results);
    }

private:
    // Declared first, so that it is released last.
    std::unique_lock<std::recursive_mutex> lock_;
    int channel_ = 0;
    // Owns the answer.
    std::unique_ptr<KQDataReader> reader_;
};
