/*
 * Checks SHA-256 hashing through its three ways in: a whole message at once, a hasher fed by
 * updates, and a stream read from a ByteSource. All are held to the same digests, so a difference
 * points at how the bytes were fed. The stream tests also pin down how many reads are made, how
 * large they are and what happens when one fails.
 */
#include "base/system_message.hpp"
#include "hash/cng_failure.hpp"
#include "hash/sha256.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

namespace vellumary {
namespace {

using testing::as_bytes;
using testing::Succeeded;

constexpr std::string_view empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view million_a_digest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, KnownVectors)
{
    struct Row {
        const char* name;
        std::string message;
        std::string_view digest;
    };
    // The 56-byte message needs a second 64-byte block: its padding takes at least 1 + 8 more
    // bytes, which makes 65.
    const Row rows[] = {
        {"empty", "", empty_digest},
        {"abc", "abc", abc_digest},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1'000'000, 'a'), million_a_digest},
    };
    for (const Row& row : rows) {
        auto digest = sha256_hex(as_bytes(row.message));
        ASSERT_THAT(digest, Succeeded()) << row.name;
        EXPECT_EQ(*digest, row.digest) << row.name;
    }
}

TEST(Sha256, UnfedHasherGivesTheEmptyDigest)
{
    auto hasher = Sha256Hasher::create();
    ASSERT_THAT(hasher, Succeeded());
    // finish is called on an rvalue, so the hasher is used up and must not be fed again.
    auto digest = std::move(*hasher).finish();
    ASSERT_THAT(digest, Succeeded());
    EXPECT_EQ(*digest, empty_digest);
}

TEST(Sha256, AnySplitIntoUpdatesGivesTheSameDigest)
{
    const std::string message(1'000'000, 'a');
    // Each split adds up to 1,000,000. Between them they put empty pieces first, in the middle and
    // last, and cut just before, at and after a multiple of 65,536.
    const std::vector<std::vector<std::size_t>> splits = {
        {0, 1'000'000},
        {1, 0, 999'999},
        {65'535, 1, 65'536, 0, 868'928},
        {3, 5, 7, 11, 999'974, 0},
    };
    for (const auto& split : splits) {
        auto hasher = Sha256Hasher::create();
        ASSERT_THAT(hasher, Succeeded());
        std::size_t at = 0;
        for (std::size_t piece : split) {
            ASSERT_THAT(hasher->update(as_bytes(std::string_view(message).substr(at, piece))), Succeeded());
            at += piece;
        }
        // Guards the table itself: a split that does not cover the message would fail here and not
        // as a puzzling digest.
        ASSERT_EQ(at, message.size());
        auto digest = std::move(*hasher).finish();
        ASSERT_THAT(digest, Succeeded());
        EXPECT_EQ(*digest, million_a_digest) << "split of " << split.size() << " pieces";
    }
}

TEST(Sha256, DigestTextIsSixtyFourLowercaseHexDigits)
{
    auto digest = sha256_hex(as_bytes("abc"));
    ASSERT_THAT(digest, Succeeded());
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A source that hands out a message in pieces of at most `piece` bytes and
// can be told to fail on one read.
class PieceSource : public ByteSource {
public:
    // Reads are counted from 1, so the default failing_read of 0 matches none of them.
    PieceSource(std::string message, std::size_t piece, int failing_read = 0)
        : message_(std::move(message)), piece_(piece), failing_read_(failing_read)
    {
    }
    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        ++reads;
        requested.push_back(buffer.size());
        if (reads == failing_read_)
            return fail("the source broke (os error 23)");
        // The smallest of the three limits wins. With 200,000 bytes, pieces of 4096 and a
        // 65,536-byte buffer, 48 reads give 4096 each, the next gives the last 3392, and the one
        // after gives 0, which marks the end.
        std::size_t count = std::min({piece_, buffer.size(), message_.size() - at_});
        std::memcpy(buffer.data(), message_.data() + at_, count);
        at_ += count;
        return count;
    }
    int reads = 0;
    std::vector<std::size_t> requested;

private:
    std::string message_;
    std::size_t piece_;
    int failing_read_;
    std::size_t at_ = 0;
};

TEST(Sha256Stream, ShortPiecesAndFullBuffersGiveTheSameDigest)
{
    const std::string message(200'000, 'a');
    auto expected = sha256_hex(as_bytes(message));
    ASSERT_THAT(expected, Succeeded());
    // One byte at a time, a part of the buffer, and a piece larger than the whole message, where
    // the buffer becomes the limit.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        PieceSource source(message, piece);
        auto digest = sha256_hex_stream(source);
        ASSERT_THAT(digest, Succeeded());
        EXPECT_EQ(*digest, *expected) << "pieces of " << piece;
    }
}

TEST(Sha256Stream, ReadsThroughOne65536ByteBuffer)
{
    const std::string message(65'536, 'x');
    // SIZE_MAX lifts the piece limit, so the first read can fill the whole buffer.
    PieceSource exact(message, SIZE_MAX);
    auto digest = sha256_hex_stream(exact);
    ASSERT_THAT(digest, Succeeded());
    EXPECT_EQ(*digest, *sha256_hex(as_bytes(message)));
    // The first read returns all 65,536 bytes; a full buffer does not show the end, so a second
    // read has to return 0.
    EXPECT_EQ(exact.reads, 2);
    EXPECT_THAT(exact.requested, ::testing::Each(65'536u));

    PieceSource empty("", SIZE_MAX);
    digest = sha256_hex_stream(empty);
    ASSERT_THAT(digest, Succeeded());
    EXPECT_EQ(*digest, empty_digest);
    // The first read already returns 0, so there is no second.
    EXPECT_EQ(empty.reads, 1);
}

TEST(Sha256Stream, AReadFailureComesBackUnchangedAndStopsReading)
{
    // The third read fails after two pieces of 1000 bytes have been delivered, so part of the
    // message is already hashed.
    PieceSource source(std::string(1'000'000, 'a'), 1000, 3);
    auto digest = sha256_hex_stream(source);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().text(), "the source broke (os error 23)");
    // No read follows the failed one, so it is not tried again.
    EXPECT_EQ(source.reads, 3);
}

}  // namespace
}  // namespace vellumary
