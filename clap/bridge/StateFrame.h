// The bridge stores the processor's own state blob inside a small frame, so that a truncated or
// damaged stream is recognised and refused before the processor sees it:
//
//   offset 0   4 bytes  "CLJB"
//   offset 4   uint32   frame version (1), little-endian
//   offset 8   uint64   payload size in bytes, little-endian
//   offset 16  payload  the processor's getStateInformation bytes
//   then       uint32   CRC-32 (IEEE, reflected, as zlib computes it) of the payload, little-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellun::clapbridge::stateframe
{
constexpr size_t headerSize  = 16;
constexpr size_t trailerSize = 4;
// A frame never claims more than this; a larger size is taken as damage, not as a state.
constexpr uint64_t maxPayloadSize = uint64_t (1) << 30;

uint32_t crc32 (const void* data, size_t size) noexcept;

std::vector<uint8_t> header (uint64_t payloadSize);
std::vector<uint8_t> trailer (const void* payload, size_t payloadSize);

// Parses a header; false when it is not ours, has an unknown version or an absurd size.
bool parseHeader (const uint8_t* bytes, uint64_t& payloadSize) noexcept;
bool trailerMatches (const uint8_t* trailerBytes, const void* payload, size_t payloadSize) noexcept;
} // namespace vellun::clapbridge::stateframe
