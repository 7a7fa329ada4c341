// One web call: API_Start makes sure the channel has a client, Call takes the record's lock
// and makes the request, API_End sends it and waits for the answer with its request id.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "clients/KQChannelStart.h"
#include "clients/KQClient.h"
#include "clients/KQClientCall.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQLog.h"
#include "platform/KQWindowSystem.h"
#include "transport/KQDataQueue.h"
#include "wire/KQMessageHeader.h"

namespace {

// Sleeps until the next multiple of the step on the monotonic clock. Every waiting call
// polls on the same grid, so the system wakes them all from one timer expiry instead of one
// each at scattered moments, which costs a waiting call less than a plain sleep of the same
// step does. The polls of one call stay one step apart; only the first comes sooner.
// Answers the number of the grid step it woke at.
int64_t SleepToGrid(std::chrono::milliseconds step) {
    using Clock = std::chrono::steady_clock;
    if (step.count() <= 0) {
        return Clock::now().time_since_epoch().count();
    }
    const Clock::duration since = Clock::now().time_since_epoch();
    const auto grid = std::chrono::duration_cast<Clock::duration>(step);
    const int64_t next = since / grid + 1;
    std::this_thread::sleep_until(Clock::time_point(next * grid));
    return next;
}

// Whether the server window can still be reached, looked at once per grid step for all
// waiting calls together: they all wake at the same step, and the look (a name lookup in
// the file system on Linux) would otherwise be made by each of them. The step's number and
// the answer are kept in one value, so that no call reads the answer of another step.
std::atomic<int64_t> gServerCheck{-1};

bool ServerWindowReachable(KQHWND server, int64_t step) {
    if (step < 0) {
        return kqplatform::CheckOwnWindow(server, false);
    }
    const int64_t kept = gServerCheck.load(std::memory_order_acquire);
    if (kept >= 0 && (kept >> 1) == step) {
        return (kept & 1) != 0;
    }
    const bool reachable = kqplatform::CheckOwnWindow(server, false);
    gServerCheck.store((step << 1) | (reachable ? 1 : 0), std::memory_order_release);
    return reachable;
}

} // namespace

// --- One web call ---

KQClientManager::CallResult::CallResult(std::unique_lock<std::recursive_mutex> lock, int channel,
                                        std::unique_ptr<KQData> answer)
    : lock_(std::move(lock)), channel_(channel) {
    if (answer != nullptr) {
        reader_ = std::make_unique<KQDataReader>(answer.get(), true);
        (void)answer.release(); // the reader owns it now
    }
}

KQClientManager::CallResult KQClientManager::Call(const CallRequest& request) {
    KQClient* client = API_Start(request.channel, request.userId);
    if (client == nullptr) {
        return {};
    }
    const int channel = client->Channel();
    KQLogLine("Try step in: %s, C-%d, U-%d", request.apiName, channel, request.userId);
    // Held until the caller lets the result go, across the whole wait for the answer, so
    // that the calls of one channel reach its client one at a time. Unwinding releases it.
    std::unique_lock<std::recursive_mutex> lock(client->Lock());
    KQLogLine("Step in: %s, C-%d, U-%d", request.apiName, channel, request.userId);
    const int requestId = client->NewRequestId();
    std::unique_ptr<KQData> message(request.package(requestId, ServerWindow()));
    std::unique_ptr<KQData> answer = API_End(client, std::move(message), requestId, request.userId);
    return {std::move(lock), channel, std::move(answer)};
}

// --- The request cycle ---

KQClient* KQClientManager::API_Start(int channel, int userId) {
    KQLogLine("%s: C-%d, U-%d", "KQClientManager::API_Start", channel, userId);
    KQClientManager* registry = Instance();
    if (registry == nullptr) {
        return nullptr;
    }
    KQClient* client = nullptr;
    {
        ChannelStart start(*registry, channel);
        client = registry->StartClient(channel);
        client->StartSending();
    }
    StartServerWindow();
    if (ServerWindow() == nullptr) {
        registry->ShutdownClient(channel, true, true);
        return nullptr;
    }
    return client;
}

std::unique_ptr<KQData> KQClientManager::API_End(KQClient* client, std::unique_ptr<KQData> request,
                                                 int requestId, int userId) {
    // The request is taken over in every case, also when there is nothing to send it to.
    if (client == nullptr) {
        return nullptr;
    }
    std::unique_ptr<KQData> result;
    if (request != nullptr) {
        request->channel = client->Channel();
        request->targetWnd = client->Window();
        // The answer comes back to the window the request names as its source; when that
        // window is gone (made again under another handle meanwhile), nothing can arrive.
        const KQHWND answerWindow = request->SourceWnd();
        const int32_t code = kqwire::CodeOf(request->Data(), request->Size());
        client->Push_OutData(std::move(request));

        const KQTimings& timings = KQClientTimings();
        int polls = 0;
        bool lost = false;
        int64_t step = -1; // the grid step of the last wake-up; none before the first
        for (;;) {
            if (result != nullptr || lost) {
                break;
            }
            if (!IsAliveWindow(client->Window())) {
                KQLogText("\tThe client is not exist for some unknown reason.");
                break;
            }
            // No answer can arrive at a server window that is gone or cannot be reached;
            // the next call makes it again.
            if (const KQHWND server = ServerWindow();
                server != nullptr &&
                (server != answerWindow || !ServerWindowReachable(server, step))) {
                KQLogText("\tThe server window is gone; no answer can arrive.");
                break;
            }
            step = SleepToGrid(timings.resultPollStep);
            client->UpdateAccessTime();
            result = client->InMailbox()->PopIn(requestId, lost);
            if (result == nullptr && client->UnsentRequest() == requestId) {
                KQLogText("\tThe request could not be sent; no answer can arrive.");
                break;
            }
            if (++polls >= timings.resultPollLimit) {
                break;
            }
        }
        if (polls >= timings.resultPollLimit && result == nullptr) {
            KQLogText("\tTime-out to get the API results.");
        }
        // The answer with the call's id must answer the call's operation: read by another
        // operation's layout, its bytes would mean something else. The call fails; the
        // channel's next call finds the mailbox clear.
        if (const int32_t answered =
                result != nullptr ? kqwire::CodeOf(result->Data(), result->Size()) : code;
            answered != code) {
            KQLogLine("\tThe answer is one of %s, not of %s; no result.", GetApiName(answered),
                      GetApiName(code));
            result.reset();
        }
    }
    KQLogLine("%s: C-%d, U-%d", "KQClientManager::API_End", client->Channel(), userId);
    return result;
}
