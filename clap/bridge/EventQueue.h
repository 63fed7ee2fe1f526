// A bounded queue that any number of threads may push into and one thread drains, without locks
// or allocation after construction. Each cell carries a sequence number: a producer claims a
// position by advancing the write counter and publishes the cell by bumping its sequence; the
// consumer takes a cell only once its sequence shows it published, then hands it back to the
// producers one lap later.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellun::clapbridge
{
template <typename T>
class EventQueue
{
public:
    // capacity is rounded up to a power of two
    explicit EventQueue (size_t capacity)
    {
        size_t size = 2;
        while (size < capacity)
            size <<= 1;
        mask  = size - 1;
        cells = std::make_unique<Cell[]> (size);
        for (size_t i = 0; i < size; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    // false when the queue is full
    bool push (const T& item) noexcept
    {
        size_t position = writePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position & mask];
            const size_t sequence = cell.sequence.load (std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t> (sequence) - static_cast<std::ptrdiff_t> (position);

            if (lag == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lag < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // single consumer; false when nothing is published yet
    bool pop (T& item) noexcept
    {
        const size_t position = readPosition.load (std::memory_order_relaxed);
        Cell& cell = cells[position & mask];
        const size_t sequence = cell.sequence.load (std::memory_order_acquire);

        if (sequence != position + 1)
            return false;

        item = cell.item;
        cell.sequence.store (position + mask + 1, std::memory_order_release);
        readPosition.store (position + 1, std::memory_order_relaxed);
        return true;
    }

private:
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        T item {};
    };

    std::unique_ptr<Cell[]> cells;
    size_t mask = 0;
    alignas (64) std::atomic<size_t> writePosition { 0 };
    alignas (64) std::atomic<size_t> readPosition { 0 };
};
} // namespace vellun::clapbridge
