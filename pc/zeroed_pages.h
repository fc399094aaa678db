#pragma once
// Storage for a large table that starts as zeros, taken from pages the allocator maps
// afresh instead of written over with zeros: an object built at every start would
// otherwise fault in and clear each of its pages before the run touches one.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace pc {

template <typename Table>
struct FreeZeroedPages {
    void operator()(Table* table) const noexcept { std::free(table); }
};

template <typename Table>
using ZeroedPages = std::unique_ptr<Table, FreeZeroedPages<Table>>;

// Table is a plain array of integers, so zero bytes are its value. Asked for at least
// 128 KiB, where the allocator maps new pages rather than clearing used ones.
template <typename Table>
ZeroedPages<Table> zeroed_pages() {
    constexpr size_t mapped_size = std::max<size_t>(sizeof(Table), size_t{128} * 1024);
    auto* const table = static_cast<Table*>(std::calloc(1, mapped_size));
    if (table == nullptr) throw std::bad_alloc();
    return ZeroedPages<Table>(table);
}

}  // namespace pc
