#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace morvast
{
// Ring-buffer delay by a whole number of samples, used to keep dry, listen and gain signals in
// step with the oversampler's latency. The delay never exceeds buffer size - 1.
class IntegerDelay
{
public:
    // Allocates: `size` zeros, write index 0; the delay is limited to the new size.
    void prepare (std::size_t size)
    {
        buffer.assign (size, 0.0f);
        write = 0;
        delay = limit (delay);
    }

    void setDelay (std::size_t d) noexcept { delay = limit (d); }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        write = 0;
    }

    // Fills the line with `value` (so that the first `delay` outputs are that value); write index 0.
    void fill (float value) noexcept
    {
        std::fill (buffer.begin(), buffer.end(), value);
        write = 0;
    }

    // In runs where neither the write nor the read position wraps, so that the inner loop is a
    // plain copy through the ring (in order: a delay shorter than the run reads what the same run
    // wrote).
    void process (float* samples, std::size_t n) noexcept
    {
        const std::size_t size = buffer.size();
        if (size == 0)
            return;
        float* ring = buffer.data();
        std::size_t i = 0;
        while (i < n)
        {
            const std::size_t read = write >= delay ? write - delay : write + size - delay;
            const std::size_t run = std::min (n - i, std::min (size - write, size - read));
            float* out = samples + i;
            float* in = ring + write;
            const float* from = ring + read;
            if (delay > 0)
            {
                for (std::size_t j = 0; j < run; ++j)
                {
                    in[j] = out[j];
                    out[j] = from[j];
                }
            }
            else
            {
                std::copy (out, out + run, in);
            }
            i += run;
            write += run;
            if (write == size)
                write = 0;
        }
    }

    std::size_t getDelay() const noexcept { return delay; }
    std::size_t size() const noexcept { return buffer.size(); }

private:
    std::size_t limit (std::size_t d) const noexcept { return buffer.empty() ? 0 : std::min (d, buffer.size() - 1); }

    std::vector<float> buffer;
    std::size_t write = 0;
    std::size_t delay = 0;
};
} // namespace morvast
