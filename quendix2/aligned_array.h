#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace Velmora {
namespace quendix {

// Frees what AllocateAligned allocated, with the alignment it was made with.
struct AlignedFree {
    size_t alignment;
    void operator()(void* p) const { ::operator delete(p, std::align_val_t(alignment)); }
};

// An owned array whose first element lies on a given alignment: the
// decoders' planes and the transform scratch.
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedFree>;

// count elements of T, uninitialised, aligned to alignment (a power of two
// no smaller than alignof(T)); std::bad_alloc when that cannot be had.
template <typename T>
AlignedArray<T> AllocateAligned(size_t count, size_t alignment) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) {
        throw std::bad_alloc();
    }
    return AlignedArray<T>(
        static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignment))),
        AlignedFree{alignment});
}

}  // namespace quendix
}  // namespace Velmora
