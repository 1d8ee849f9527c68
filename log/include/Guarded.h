// Guarded.h - the one guard of the tree's exported entry points: it runs an
// entry point's body so that no exception unwinds into the calling
// application or library, and answers the caller's result code instead.
//
//   return qx::Guarded([&] { return DoTheWork(...); }, kFailure);
//   return qx::Guarded([&] { ... }, kFailure, kNoMemory);  // memory apart
//
// Each library names its own codes once, in its frame (keycore's Guarded,
// skf::Guarded); the body returns the result type.
#ifndef QX_GUARDED_H
#define QX_GUARDED_H

#include <new>
#include <utility>

namespace qx {

// onNoMemory when the body could not get memory, onFailure for any other
// exception.
template <class R, class F>
R Guarded(F&& body, R onFailure, R onNoMemory) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    } catch (...) {
        return onFailure;
    }
}

// onFailure for every exception.
template <class R, class F>
R Guarded(F&& body, R onFailure) noexcept
{
    return Guarded<R>(std::forward<F>(body), onFailure, onFailure);
}

}  // namespace qx

#endif  // QX_GUARDED_H
