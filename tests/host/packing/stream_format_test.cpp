// The compressed stream's bytes, as the bootstrapper's decoder expects them.

#include "pack/packing/xz_stream.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

using testing::Succeeded;

std::vector<std::uint8_t> bytes_of(const std::vector<std::byte>& stream)
{
    std::vector<std::uint8_t> out;
    for (std::byte b : stream)
        out.push_back(std::to_integer<std::uint8_t>(b));
    return out;
}

std::uint32_t little_endian_32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Code-like bytes (x86 call opcodes with nearby targets) and text, so that
// both filters have work to do; deterministic.
std::string sample_payload()
{
    std::string payload;
    std::uint32_t state = 12345;
    for (int i = 0; i < 40000; ++i) {
        state = state * 1103515245u + 12345u;
        payload += static_cast<char>(0xE8);
        const std::uint32_t target = (state >> 8) & 0xFFFF;
        payload.append(reinterpret_cast<const char*>(&target), 4);
        payload += "\x48\x89\xC7";
    }
    for (int i = 0; i < 200; ++i)
        payload += "Permission is granted to use this stand-in text for testing.\n";
    return payload;
}

class StreamFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto compressed = compress_payload(testing::as_byte_span(payload));
        ASSERT_THAT(compressed, Succeeded());
        stream = std::move(*compressed);
        bytes = bytes_of(stream);
        ASSERT_GT(bytes.size(), 12u + 12u + 12u);
    }

    const std::string payload = sample_payload();
    std::vector<std::byte> stream;
    std::vector<std::uint8_t> bytes;
};

TEST_F(StreamFormat, HeaderSaysCrc64)
{
    const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(header, (std::vector<std::uint8_t>{0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04}));
}

TEST_F(StreamFormat, OneBlockHeaderListsBcjThenLzma2WithoutSizes)
{
    // Size byte 0x02: (2 + 1) * 4 = 12 bytes. Flags 0x01: two filters, no
    // compressed or uncompressed size. x86 BCJ without properties, LZMA2 with
    // one property byte 0x1A (32 MiB), one byte of padding, then a CRC32.
    const std::vector<std::uint8_t> block_header(bytes.begin() + 12, bytes.begin() + 12 + 8);
    EXPECT_EQ(block_header, (std::vector<std::uint8_t>{0x02, 0x01, 0x04, 0x00, 0x21, 0x01, 0x1A, 0x00}));
}

TEST_F(StreamFormat, FooterAndIndexShowOneBlockAndNothingAfter)
{
    // The footer ends the file: no stream padding, no second stream.
    const std::size_t footer = bytes.size() - 12;
    EXPECT_EQ(bytes[footer + 8], 0x00);
    EXPECT_EQ(bytes[footer + 9], 0x04);
    EXPECT_EQ(bytes[footer + 10], 'Y');
    EXPECT_EQ(bytes[footer + 11], 'Z');

    // The index sits right before the footer: indicator 0x00, then the number
    // of records as a variable-length integer.
    const std::size_t index_size = (little_endian_32(bytes, footer + 4) + 1) * 4;
    const std::size_t index = footer - index_size;
    EXPECT_EQ(bytes[index], 0x00);
    EXPECT_EQ(bytes[index + 1], 0x01) << "one block";
}

TEST_F(StreamFormat, DecodesToThePayloadWithinTheBootstrapperLimits)
{
    // One stream only and a 48 MiB memory limit, as the bootstrapper decodes.
    const auto decoded = testing::decode_single_stream(stream);
    ASSERT_TRUE(decoded) << "the decoder refused the stream";
    EXPECT_EQ(decoded->payload, payload);
    EXPECT_EQ(decoded->bytes_after_end, 0u);
}

TEST_F(StreamFormat, SamePayloadGivesSameBytes)
{
    const auto again = compress_payload(testing::as_byte_span(payload));
    ASSERT_THAT(again, Succeeded());
    EXPECT_EQ(*again, stream);
}

}  // namespace
}  // namespace vellumary::pack
