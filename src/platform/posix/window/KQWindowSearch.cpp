// Searching through all windows of the Linux window layer (by title, or every top-level
// window): every endpoint of the folder is asked for its description at once, and the
// answers are waited for together.
#include "platform/posix/window/KQWindowLayer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unordered_set>

#include "platform/KQNeverDestroyed.h"
#include "platform/posix/KQSyscalls.h"

namespace kqplatform::windowlayer {

namespace {

std::vector<uint64_t> ListEndpoints() {
    std::vector<uint64_t> handles;
    Layer& layer = TheLayer();
    DIR* dir = ::opendir(layer.dir.c_str());
    if (dir == nullptr) {
        KQ_LOG_SYSTEM_ERROR("opendir");
        return handles;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "w-", 2) != 0 || std::strlen(name) != 18) {
            continue;
        }
        char* end = nullptr;
        const unsigned long long handle = std::strtoull(name + 2, &end, 16);
        if (end == name + 18 && handle != 0) {
            handles.push_back(handle);
        }
    }
    ::closedir(dir);
    return handles;
}

// The kept description of a window of another process whose watch is still open.
bool KeptDescription(uint64_t handle, Described& described) {
    Layer& layer = TheLayer();
    std::shared_lock<std::shared_mutex> lock(layer.watchMutex);
    auto found = layer.watches.find(handle);
    if (found == layer.watches.end() || !WatchIsOpen(found->second.fd)) {
        return false;
    }
    described.info = found->second.info;
    described.title = found->second.title;
    return true;
}

// The processes of the windows whose watches are kept and open.
std::unordered_set<uint32_t> WatchedProcesses() {
    Layer& layer = TheLayer();
    std::unordered_set<uint32_t> processes;
    std::shared_lock<std::shared_mutex> lock(layer.watchMutex);
    for (const auto& entry : layer.watches) {
        if (WatchIsOpen(entry.second.fd)) {
            processes.insert(entry.second.info.pid);
        }
    }
    return processes;
}

// How long a search waits for the windows of watched processes: a live process answers
// well within it, a stopped one holds the search up no longer.
constexpr std::chrono::milliseconds kSearchGrace{250};

// Endpoints whose queries are kept waiting at most; beyond that the oldest is given up.
constexpr size_t kMaxSilentEndpoints = 256;
// Queries a search has under way at once.
constexpr size_t kSearchBatch = 256;

// Starts a query of another process's window without waiting: a connection that does not
// block and the query frame. -1 when the window is gone (a refused name is removed) or the
// connection cannot be made now.
int StartQuery(uint64_t handle) {
    const int fd = OpenEndpoint(handle, 0, true);
    if (fd < 0) {
        return -1;
    }
    const FrameHeader header{kFrameMagic, kKindQuery, 0, handle, 0, 0, 0, 0};
    if (kqsys::SysSend(fd, &header, sizeof header, MSG_NOSIGNAL) !=
        static_cast<std::ptrdiff_t>(sizeof header)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes what has arrived of a query's answer. Answers true once the query is over: the
// answer is complete (then `described` holds it when it is a description) or the
// connection has ended or broken the protocol.
bool TakeAnswer(PendingQuery& query, Described& described, bool& answered) {
    answered = false;
    for (;;) {
        size_t want = sizeof(ReplyHeader);
        if (query.got.size() >= sizeof(ReplyHeader)) {
            ReplyHeader reply{};
            std::memcpy(&reply, query.got.data(), sizeof reply);
            if (reply.magic != kReplyMagic || reply.status != kStatusOk ||
                reply.size < sizeof(WindowInfo) || reply.size > kMaxInfoBytes) {
                return true;
            }
            want += reply.size;
            if (query.got.size() >= want) {
                std::memcpy(&described.info, query.got.data() + sizeof reply,
                            sizeof described.info);
                described.title.assign(reinterpret_cast<const char*>(query.got.data()) +
                                           sizeof reply + sizeof(WindowInfo),
                                       reply.size - sizeof(WindowInfo));
                answered = true;
                return true;
            }
        }
        uint8_t buffer[4096];
        const size_t ask = std::min(sizeof buffer, want - query.got.size());
        const ssize_t got = ::recv(query.fd, buffer, ask, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        query.got.insert(query.got.end(), buffer, buffer + got);
    }
}

// Asks every window of the listed endpoints for its description at once and waits for the
// answers together, at most QueryReplySeconds() in all, and not at all for endpoints that
// have kept a query waiting before: their earlier query is looked at again, and what has
// arrived on it since is taken. An endpoint that does not answer in time keeps its query
// for the next search. So a search costs one round trip, plus at most one query timeout
// whatever the folder holds (endpoints that never answer, stopped processes, garbage).
// `complete` tells that the list is the whole folder: then the kept queries of endpoints
// that are no longer listed are given up. A list that is not complete (the windows of one
// process) waits for the earlier queries of its endpoints as for new ones.
std::unordered_map<uint64_t, Described> DescribeAll(const std::vector<uint64_t>& handles,
                                                    bool complete) {
    std::unordered_map<uint64_t, Described> described;
    Layer& layer = TheLayer();
    const auto deadline = After(QueryReplySeconds());
    const auto graceEnd = std::min(deadline, std::chrono::steady_clock::now() + kSearchGrace);
    const std::unordered_set<uint32_t> watchedProcesses = WatchedProcesses();
    std::vector<std::pair<uint64_t, PendingQuery>> late;
    std::vector<uint64_t> answeredLate; // silent endpoints that have answered now
    // A silent endpoint's query is taken by one search at a time; another search that
    // meets it meanwhile passes it by.
    auto takeSilent = [&](uint64_t handle, PendingQuery& into) -> int {
        std::lock_guard<std::mutex> lock(layer.silentMutex);
        auto found = layer.silent.find(handle);
        if (found == layer.silent.end()) {
            return 0;
        }
        if (found->second.inUse) {
            return -1;
        }
        found->second.inUse = true;
        into = PendingQuery{found->second.fd, std::move(found->second.got), false};
        return 1;
    };
    for (size_t first = 0; first < handles.size(); first += kSearchBatch) {
        struct Asked {
            uint64_t handle;
            PendingQuery query;
            bool awaited; // a new query, waited for until the deadline
            bool over = false;
            bool kept = false; // a kept watch describes it should it not answer in time
            Described fallback{};
            bool graced = false;  // its process is watched: waited for briefly only
            bool earlier = false; // the query of an earlier search, taken from the silent
        };
        std::vector<Asked> asked;
        for (size_t k = first; k < std::min(handles.size(), first + kSearchBatch); ++k) {
            const uint64_t handle = handles[k];
            Described own;
            if (GetLocalInfo(handle, own.info, &own.title)) {
                described.emplace(handle, std::move(own));
                continue;
            }
            // A window whose watch is kept is known to live, with its process and owner;
            // its fresh answer is taken when it comes in time, else the kept description
            // serves, so a stopped process holds up no search.
            Described fallback;
            const bool kept = KeptDescription(handle, fallback);
            PendingQuery earlier;
            const int silent = takeSilent(handle, earlier);
            if (silent != 0) {
                if (silent > 0) {
                    // A search for one process's windows waits for that process as long as
                    // for a new query: only the start of its own client waits for it.
                    asked.push_back({handle, std::move(earlier), !complete && !kept, false, kept,
                                     fallback, false, true});
                } else if (kept) {
                    described.emplace(handle, std::move(fallback));
                }
                continue;
            }
            const int fd = StartQuery(handle);
            if (fd >= 0) {
                // A window of a process that is watched anyway is known to belong to a live
                // process, which may be stopped: it is not waited for long.
                const bool graced = kept || watchedProcesses.contains(HandleProcessId(handle));
                asked.push_back(
                    {handle, PendingQuery{fd, {}}, !graced, false, kept, fallback, graced});
            }
        }
        size_t awaiting = 0;
        for (Asked& one : asked) {
            awaiting += one.awaited ? 1 : 0;
        }
        size_t graced = 0;
        for (Asked& one : asked) {
            graced += one.graced ? 1 : 0;
        }
        bool firstLook = true;
        for (;;) {
            std::vector<pollfd> polled;
            std::vector<size_t> which;
            for (size_t k = 0; k < asked.size(); ++k) {
                if (!asked[k].over) {
                    polled.push_back({asked[k].query.fd, POLLIN, 0});
                    which.push_back(k);
                }
            }
            const auto now = std::chrono::steady_clock::now();
            auto until = now;
            if (awaiting > 0) {
                until = deadline;
            } else if (graced > 0 && now < graceEnd) {
                until = graceEnd;
            } else if (!firstLook) {
                break;
            }
            if (polled.empty() || (!firstLook && now >= until)) {
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            const int wait = std::max<int>(0, static_cast<int>(left.count()) + 1);
            const int ready =
                ::poll(polled.data(), polled.size(), firstLook && until == now ? 0 : wait);
            if (ready < 0 && errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("poll");
                break;
            }
            for (size_t k = 0; ready > 0 && k < polled.size(); ++k) {
                if (polled[k].revents == 0) {
                    continue;
                }
                Asked& one = asked[which[k]];
                Described answer;
                bool answered = false;
                if (TakeAnswer(one.query, answer, answered)) {
                    one.over = true;
                    awaiting -= one.awaited ? 1 : 0;
                    graced -= one.graced ? 1 : 0;
                    if (answered) {
                        described.emplace(one.handle, std::move(answer));
                    }
                }
            }
            firstLook = false;
        }
        for (Asked& one : asked) {
            if (!one.over && one.kept) {
                described.emplace(one.handle, std::move(one.fallback));
            }
            if (one.over) {
                if (one.earlier || !one.awaited) {
                    answeredLate.push_back(one.handle);
                }
                ::close(one.query.fd);
            } else {
                late.emplace_back(one.handle, std::move(one.query));
            }
        }
    }
    // Late queries wait for the next search (the oldest given up when there are too
    // many); those that have ended are forgotten, and so are those of endpoints that are
    // no longer listed.
    std::lock_guard<std::mutex> lock(layer.silentMutex);
    for (uint64_t handle : answeredLate) {
        layer.silent.erase(handle);
    }
    for (auto& [handle, query] : late) {
        auto found = layer.silent.find(handle);
        if (found != layer.silent.end()) {
            found->second.got = std::move(query.got);
            found->second.inUse = false;
        } else if (layer.silent.size() < kMaxSilentEndpoints) {
            layer.silent.emplace(handle, std::move(query));
        } else {
            ::close(query.fd);
        }
    }
    if (!complete) {
        return described;
    }
    const std::unordered_set<uint64_t> listed(handles.begin(), handles.end());
    for (auto it = layer.silent.begin(); it != layer.silent.end();) {
        if (!it->second.inUse && !listed.contains(it->first)) {
            ::close(it->second.fd);
            it = layer.silent.erase(it);
        } else {
            ++it;
        }
    }
    return described;
}

// What one search through the whole folder found: the endpoints listed and the
// descriptions of those that answered.
struct FolderScan {
    std::vector<uint64_t> handles;
    std::unordered_map<uint64_t, Described> described;
};

// Searches through the whole folder are shared: a search that begins while another is
// under way waits for it to end and then for the next one, which serves every search that
// has begun meanwhile. So each search sees the folder as it was after it began, and any
// number of concurrent searches (a thousand channels starting at once) costs the process
// the descriptors of one search, and each other process one query per window at a time.
// A search still takes at most two query timeouts.
struct SharedScans {
    std::mutex mutex;
    std::condition_variable ended;
    uint64_t begun = 0;    // searches begun
    uint64_t finished = 0; // the number of the last search that has ended
    bool running = false;
    size_t waiting = 0; // searches waiting for a result, or taking it
    std::shared_ptr<const FolderScan> last;
};

SharedScans& TheScans() {
    static KQNeverDestroyed<SharedScans> scans;
    return scans.Get();
}

std::shared_ptr<const FolderScan> ScanFolder() {
    SharedScans& scans = TheScans();
    std::unique_lock<std::mutex> lock(scans.mutex);
    const uint64_t needed = scans.begun + 1;
    ++scans.waiting;
    std::shared_ptr<const FolderScan> result;
    while (result == nullptr) {
        if (scans.finished >= needed && scans.last != nullptr) {
            result = scans.last;
        } else if (!scans.running) {
            scans.running = true;
            const uint64_t mine = ++scans.begun;
            lock.unlock();
            std::shared_ptr<FolderScan> scan;
            try {
                scan = std::make_shared<FolderScan>();
                scan->handles = ListEndpoints();
                scan->described = DescribeAll(scan->handles, true);
            } catch (...) {
                scan.reset(); // out of memory: the search finds nothing
            }
            lock.lock();
            scans.running = false;
            scans.finished = mine;
            scans.last = scan != nullptr ? scan : std::make_shared<FolderScan>();
            scans.ended.notify_all();
        } else {
            scans.ended.wait(lock);
        }
    }
    // The last result is kept only for searches that still wait for it; a search that
    // begins later needs a newer one.
    if (--scans.waiting == 0) {
        scans.last.reset();
    }
    return result;
}

// Calls `visit` for every listed window that has a description; stops when it answers
// false. The visitor's own questions about these windows are answered from the
// descriptions.
void VisitDescribed(const std::vector<uint64_t>& handles,
                    const std::unordered_map<uint64_t, Described>& described,
                    const std::function<bool(uint64_t, const std::string&)>& visit) {
    const auto* saved = tSearchSnapshot;
    tSearchSnapshot = &described;
    struct Restore {
        explicit Restore(const std::unordered_map<uint64_t, Described>* previous)
            : saved(previous) {}
        const std::unordered_map<uint64_t, Described>* saved;
        Restore(const Restore&) = delete;
        Restore& operator=(const Restore&) = delete;
        ~Restore() { tSearchSnapshot = saved; }
    } restore{saved};
    for (uint64_t handle : handles) {
        auto found = described.find(handle);
        if (found != described.end() && !visit(handle, found->second.title)) {
            return;
        }
    }
}

} // namespace

// Calls `visit` for every live window with its description; stops when it answers false.
void ForEachLiveWindow(const std::function<bool(uint64_t, const std::string&)>& visit) {
    if (!EnsureReady()) {
        return;
    }
    const std::shared_ptr<const FolderScan> scan = ScanFolder();
    VisitDescribed(scan->handles, scan->described, visit);
}

// The same for the windows of one process alone: only the endpoints whose names carry the
// process's id are asked, so a search for one process's window costs a query per window of
// that process, whatever else the folder holds.
void ForEachLiveWindowOf(uint32_t pid,
                         const std::function<bool(uint64_t, const std::string&)>& visit) {
    if (pid == 0 || !EnsureReady()) {
        return;
    }
    std::vector<uint64_t> handles = ListEndpoints();
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [pid](uint64_t handle) { return HandleProcessId(handle) != pid; }),
                  handles.end());
    const std::unordered_map<uint64_t, Described> described = DescribeAll(handles, false);
    VisitDescribed(handles, described, visit);
}

} // namespace kqplatform::windowlayer
