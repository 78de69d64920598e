/*
 * Writes bytes, or a 32-bit value at a fixed width, as lowercase hexadecimal text.
 */
#include "base/hex.hpp"

namespace vellumary {
namespace {

constexpr char digits[] = "0123456789abcdef";

}  // namespace

std::string to_hex(std::span<const std::byte> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        auto v = std::to_integer<unsigned>(b);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0xF]);
    }
    return out;
}

std::string to_hex(std::uint32_t value, std::size_t count)
{
    std::string out(count, '0');
    // Fills from the right over ready-made zeros: 0x2A gives "002a" with count 4 and "a" with
    // count 1.
    for (auto place = out.rbegin(); place != out.rend() && value != 0; ++place, value >>= 4)
        *place = digits[value & 0xF];
    return out;
}

}  // namespace vellumary
