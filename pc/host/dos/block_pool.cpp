/*
 * Lends fixed-size buffers from a table of slots; a released block stays allocated in its slot, so
 * a later acquire can reuse it.
 */
#include "pc/host/dos/block_pool.h"

#include <new>

namespace pc::host {

BlockPool::BlockPool(size_t prepared) {
    for (size_t i = 0; i < prepared && i < capacity; ++i) slots_[i].block = std::make_unique_for_overwrite<Block>();
}

BlockPool::Block* BlockPool::acquire() noexcept {
    Slot* empty = nullptr;
    for (Slot& slot : slots_) {
        if (slot.block && !slot.in_use) {
            slot.in_use = true;
            return slot.block.get();
        }
        if (!slot.block && empty == nullptr) empty = &slot;
    }
    // Null also means that all 40 slots are in use, with no allocation tried.
    if (empty == nullptr) return nullptr;
    // Uninitialised on purpose: a block is written before it is read.
    empty->block.reset(new (std::nothrow) Block);
    if (!empty->block) return nullptr;
    empty->in_use = true;
    return empty->block.get();
}

void BlockPool::release(Block* block) noexcept {
    // Null changes nothing: it matches slots without a block, already not in use.
    for (Slot& slot : slots_) {
        if (slot.block.get() == block) slot.in_use = false;
    }
}

}  // namespace pc::host
