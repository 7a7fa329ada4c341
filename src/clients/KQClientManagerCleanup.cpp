// The idle cleanup: the registry's timer shuts down every client idle for longer than the
// idle limit.
#include <mutex>
#include <string>
#include <vector>

#include "clients/KQChannelStart.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQLog.h"

void KQClientManager::DoCleanUpClients() {
    static constexpr const char* kName = "KQClientManager::DoCleanUpClients";
    try {
        KQClientManager* registry = nullptr;
        {
            // The first run starts while the registry is being made, under this lock.
            std::lock_guard<std::recursive_mutex> guard(Lock());
            registry = Instance();
        }
        if (registry == nullptr) {
            return;
        }
        try {
            KQLogLine("%s...", kName);
            // A copy of the channels, so that removals do not disturb the walk. Each
            // record is read under the registry lock, and an idle one is shut down
            // without it, so that its kill delay holds up no other channel.
            std::vector<int> channels;
            {
                std::lock_guard<std::recursive_mutex> guard(Lock());
                for (const auto& entry : registry->clients_) {
                    channels.push_back(entry.first);
                }
            }
            const double idleLimit = KQClientTimings().idleLimitSeconds;
            for (int channel : channels) {
                // Decided and done under the channel's start state, so that no start of
                // the channel hands the record out in between.
                ChannelStart start(*registry, channel);
                bool idle = false;
                {
                    std::lock_guard<std::recursive_mutex> guard(Lock());
                    auto it = registry->clients_.find(channel);
                    if (it == registry->clients_.end()) {
                        continue;
                    }
                    KQLogLine("\tClient:  %d ( PID = %d ).", channel,
                              static_cast<int>(it->second->ProcessId()));
                    idle = it->second->NoActiveSeconds() > idleLimit;
                }
                if (idle) {
                    KQLogText("\t\tRemove inactive client: " + std::to_string(channel));
                    registry->ShutdownClient(channel, true, true);
                }
            }
        } catch (...) {
            KQLogLine("%s: exception occurs.\n", kName);
        }
        KQLogLine("%s end.\n", kName);
    } catch (...) {
        // Only taking the lock can fail here; the timer does not catch, so nothing leaves.
        KQLogLine("%s: exception occurs.\n", kName);
    }
}
