#pragma once
// The memory behind the disk cache of open files: one block per read-ahead and one per
// write-behind. The blocks a run needs are made when DOS starts, so that no open, read
// or write of the run ever waits on memory the host may no longer give.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc::host {

class BlockPool {
public:
    static constexpr size_t block_bytes = size_t{256} * 1024;
    using Block = std::array<uint8_t, block_bytes>;

    // Makes `prepared` blocks at once; throws std::bad_alloc when the host has no memory for them.
    explicit BlockPool(size_t prepared);

    // A free block, made now if none is left; null when the host has no memory for it.
    Block* acquire() noexcept;
    void release(Block* block) noexcept;

private:
    static constexpr size_t capacity = 40;  // two for each of DOS's twenty handles

    struct Slot {
        std::unique_ptr<Block> block;
        bool in_use = false;
    };
    std::array<Slot, capacity> slots_{};
};

}  // namespace pc::host
