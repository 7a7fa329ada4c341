// The window namespace of this library instance; see KQWindowNamespace.h.
#include "clients/KQWindowNamespace.h"

#include <mutex>

#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/KQWindowSystem.h"

namespace kqserver {

namespace {

struct NamespaceState {
    std::mutex mutex;
    std::string name;
    bool inUse = false;
};

NamespaceState& TheNamespace() {
    static KQNeverDestroyed<NamespaceState> state;
    return state.Get();
}

} // namespace

bool SetWindowNamespace(const std::string& name) {
    NamespaceState& state = TheNamespace();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!kqplatform::IsWindowNamespaceName(name)) {
        KQLogLine("\tThe window namespace must be 1 to 32 characters of A-Z, a-z, 0-9, _ and -; "
                  "refused: %.100s",
                  name.c_str());
        return false;
    }
    if (state.inUse) {
        KQLogText("\tThe window namespace cannot change once a kernel client or the server "
                  "window has been looked for or made; refused: " +
                  name);
        return false;
    }
    if (!kqplatform::SetWindowNamespace(name)) {
        KQLogText("\tThe window system refused the window namespace: " + name);
        return false;
    }
    state.name = name;
    KQLogText(name.empty() ? "\tThe library's windows are in the default namespace."
                           : "\tThe library's windows are in the namespace: " + name);
    return true;
}

std::string UseWindowNamespace() {
    NamespaceState& state = TheNamespace();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.inUse = true;
    return state.name;
}

std::string NamespacedTitle(const std::string& title) {
    const std::string name = UseWindowNamespace();
    return name.empty() ? title : name + ":" + title;
}

} // namespace kqserver
