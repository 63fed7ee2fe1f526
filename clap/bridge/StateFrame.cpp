/*
 * Frames a saved state as header, payload and trailer, and checks such frames on load. header and
 * trailer give the bytes around a payload the caller writes itself. On load, parseHeader yields
 * the payload size, then trailerMatches compares the stored CRC-32 with one computed over the
 * payload read. Multi-byte fields are little-endian on every platform.
 */
#include "StateFrame.h"

#include <cstring>

namespace vellun::clapbridge::stateframe
{
namespace
{
constexpr uint8_t magic[4] = { 'C', 'L', 'J', 'B' };
constexpr uint32_t frameVersion = 1;

void putLittleEndian (uint8_t* out, uint64_t value, int bytes) noexcept
{
    // Lowest byte first: writing 0x0201 with bytes = 2 gives {0x01, 0x02}.
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t> (value >> (8 * i));
}

uint64_t getLittleEndian (const uint8_t* in, int bytes) noexcept
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t (in[i]) << (8 * i);
    return value;
}
} // namespace

uint32_t crc32 (const void* data, size_t size) noexcept
{
    // Bitwise CRC-32 with the reversed IEEE polynomial; states are small, a table would not pay.
    auto* bytes = static_cast<const uint8_t*> (data);
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> header (uint64_t payloadSize)
{
    std::vector<uint8_t> bytes (headerSize);
    std::memcpy (bytes.data(), magic, sizeof (magic));
    putLittleEndian (bytes.data() + 4, frameVersion, 4);
    putLittleEndian (bytes.data() + 8, payloadSize, 8);
    return bytes;
}

std::vector<uint8_t> trailer (const void* payload, size_t payloadSize)
{
    std::vector<uint8_t> bytes (trailerSize);
    putLittleEndian (bytes.data(), crc32 (payload, payloadSize), 4);
    return bytes;
}

bool parseHeader (const uint8_t* bytes, uint64_t& payloadSize) noexcept
{
    if (std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return false;
    if (getLittleEndian (bytes + 4, 4) != frameVersion)
        return false;
    payloadSize = getLittleEndian (bytes + 8, 8);
    // The size is stored even when it is rejected.
    return payloadSize <= maxPayloadSize;
}

bool trailerMatches (const uint8_t* trailerBytes, const void* payload, size_t payloadSize) noexcept
{
    return getLittleEndian (trailerBytes, 4) == crc32 (payload, payloadSize);
}
} // namespace vellun::clapbridge::stateframe
