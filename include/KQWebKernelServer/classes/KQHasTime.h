// KQHasTime: the trait that gives an entity create, modify and access time stamps.
#pragma once

#include <atomic>
#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// Three time stamps in calendar seconds since 1970-01-01 00:00 UTC, one-second resolution.
//
// Each stamp is an atomic 64-bit value: a client record has its access time renewed by the
// threads that use it while the clean-up timer reads NoActiveSeconds on its own thread.
// Nothing renews a stamp on its own; the owner calls the Update operations.
//
// The class has virtual operations but, by design, no virtual destructor (nothing is added to
// its table of virtual operations). Its destructor is protected so that no one can delete a
// derived object through a KQHasTime pointer. A class that derives from it and is deleted
// through its own pointer should be final or have a virtual destructor of its own.
class KQ_EXPORT KQHasTime {
public:
    // Reads the current time three times, one after the other, into create, modify and
    // access time; at a second boundary they may differ by one second.
    KQHasTime();
    // Copying and moving copy the three stamps.
    KQHasTime(const KQHasTime& other);
    KQHasTime(KQHasTime&& other) noexcept;
    KQHasTime& operator=(const KQHasTime& other);
    KQHasTime& operator=(KQHasTime&& other) noexcept;

    // Virtual operations in this order (nine in all). Every Set and Update returns true.
    virtual int64_t GetCreateTime() const;
    virtual bool SetCreateTime(int64_t seconds);
    virtual int64_t GetModifyTime() const;
    virtual bool SetModifyTime(int64_t seconds);
    virtual bool UpdateModifyTime();
    virtual int64_t GetAccessTime() const;
    virtual bool SetAccessTime(int64_t seconds);
    virtual bool UpdateAccessTime();
    // The current time minus the access time, in seconds. Does not change the access time;
    // an access time in the future gives a negative result.
    virtual double NoActiveSeconds() const;

    // The current calendar time in seconds since 1970-01-01 00:00 UTC.
    static int64_t CurrentTime();

protected:
    ~KQHasTime();

private:
    std::atomic<int64_t> createTime_;
    std::atomic<int64_t> modifyTime_;
    std::atomic<int64_t> accessTime_;
};
