// The window namespace of this library instance: the server window and every kernel
// client window of the instance live in it, apart from the windows of other namespaces.
// The default namespace (the empty name) is the one of every host that sets none.
#pragma once

#include <string>

namespace kqserver {

// Sets the namespace (empty: the default one). False, with a log line and nothing
// changed, for a name the window system refuses and once the namespace is in use.
bool SetWindowNamespace(const std::string& name);
// The namespace, from now on in use: a later SetWindowNamespace is refused. Called before
// the first search for a kernel client and before the server window is made.
std::string UseWindowNamespace();
// The window title `title` in the namespace in use: unchanged in the default namespace,
// "<name>:<title>" in another one.
std::string NamespacedTitle(const std::string& title);

} // namespace kqserver
