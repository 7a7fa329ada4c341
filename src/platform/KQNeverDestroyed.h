// A process-wide object that is made on first use and never destroyed, held in the static
// storage of the module whose code uses it.
//
// Some objects must stay valid while the process ends, because a thread or a static
// destructor that runs late may still use them. Made with `new`, such an object would be
// lost when the shared library that holds it is unloaded: the heap block would stay, the
// only pointer to it would go with the library's memory. Held here, the object goes with
// the library's memory itself. The object's own heap memory (a string's or a container's)
// is not covered: its owner gives it back at unload.
#pragma once

#include <new>
#include <utility>

template <class T> class KQNeverDestroyed {
public:
    // The storage is left as it is: the object is built into it right away.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
    template <class... Args> explicit KQNeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }

    // Trivial on purpose: a function-local static of this type registers no exit handler.
    ~KQNeverDestroyed() = default;

    KQNeverDestroyed(const KQNeverDestroyed&) = delete;
    KQNeverDestroyed& operator=(const KQNeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};
