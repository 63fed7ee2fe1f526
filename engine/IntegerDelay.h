#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace morvast
{
// Ring-buffer delay by a whole number of samples, used to keep dry, listen and gain signals in
// step with the oversampler's latency. The delay never exceeds the prepared size - 1.
class IntegerDelay
{
public:
    // Allocates: delays of up to `size` - 1 samples, zeros, write index 0; the delay is limited
    // to the new size. The ring holds `longestBlock` samples more than the longest delay, so that
    // a call of up to that many samples copies in at most two runs each way.
    void prepare (std::size_t size, std::size_t longestBlock = 1)
    {
        maxDelay = size > 0 ? size - 1 : 0;
        buffer.assign (size > 0 ? maxDelay + std::max<std::size_t> (longestBlock, 1) : 0, 0.0f);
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

    // Delays the samples in place. Each chunk is first written into the ring and then read back
    // from `delay` samples earlier; a chunk no longer than the ring minus the delay cannot
    // overwrite a sample it still has to read. At delay 0 the samples stay as they are and only
    // the ones a later, longer delay could read are kept.
    void process (float* samples, std::size_t n) noexcept
    {
        if (buffer.empty())
            return;
        const std::size_t chunk = buffer.size() - delay;
        while (n > 0)
        {
            const std::size_t m = std::min (n, chunk);
            const std::size_t start = write;
            if (delay == 0)
            {
                keepTail (samples, m);
            }
            else
            {
                copyIn (samples, m);
                const std::size_t read = start >= delay ? start - delay : start + buffer.size() - delay;
                copyOut (read, samples, m);
            }
            samples += m;
            n -= m;
        }
    }

    // Records samples as process would but produces no output: for a line whose output is not
    // listened to for now, so that it still holds the right history when it is again.
    void push (const float* samples, std::size_t n) noexcept
    {
        if (! buffer.empty())
            keepTail (samples, n);
    }

    std::size_t getDelay() const noexcept { return delay; }
    std::size_t size() const noexcept { return buffer.size(); }

private:
    std::size_t limit (std::size_t d) const noexcept { return std::min (d, maxDelay); }

    std::size_t wrapped (std::size_t index) const noexcept { return index >= buffer.size() ? index - buffer.size() : index; }

    // Only the last maxDelay samples can ever be read again; the write index moves over the rest.
    void keepTail (const float* samples, std::size_t n) noexcept
    {
        while (n > 0)
        {
            const std::size_t m = std::min (n, buffer.size());
            const std::size_t skip = m > maxDelay ? m - maxDelay : 0;
            write = wrapped (write + skip);
            copyIn (samples + skip, m - skip);
            samples += m;
            n -= m;
        }
    }

    // n is at most the ring's size.
    void copyIn (const float* from, std::size_t n) noexcept
    {
        const std::size_t first = std::min (n, buffer.size() - write);
        std::copy (from, from + first, buffer.data() + write);
        std::copy (from + first, from + n, buffer.data());
        write = wrapped (write + n);
    }

    void copyOut (std::size_t read, float* to, std::size_t n) const noexcept
    {
        const std::size_t first = std::min (n, buffer.size() - read);
        std::copy (buffer.data() + read, buffer.data() + read + first, to);
        std::copy (buffer.data(), buffer.data() + (n - first), to + first);
    }

    std::vector<float> buffer;
    std::size_t maxDelay = 0;
    std::size_t write = 0;
    std::size_t delay = 0;
};
} // namespace morvast
