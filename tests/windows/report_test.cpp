/*
 * Checks how a failure is worded and delivered: framed for a message box, or written as one line
 * to a handle. The texts are compared as UTF-8 bytes, so a lost invisible character or a
 * translated line end fails the test.
 */
#include "base/handle.hpp"
#include "base/messages.hpp"
#include "solid/report.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(Report, MessageBoxTextFramesTheFailureWithSingleLineFeeds)
{
    const std::string text = compose_message_box_text("line one\nline two");
    // The frame adds one line feed on each side of the text and none after its last line.
    EXPECT_EQ(text, std::string(messages::frame_first) + "\nline one\nline two\n" + std::string(messages::frame_last));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The frame's words keep their zero-width non-joiner.
    EXPECT_NE(text.find("\xD8\xA8\xE2\x80\x8C\xDA\xA9"), std::string::npos);
}

TEST(Report, FailureLineGoesToAFileAsUtf8BytesWithOneLineFeed)
{
    testing::TempFolder folder("report-line");
    const auto path = folder.path() / L"stderr";
    {
        // Opened with no sharing, so the inner scope must close the file before it can be read
        // back.
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.valid());
        EXPECT_TRUE(write_failure_line(file.get(), messages::cached_file_changed));
    }
    auto bytes = testing::read_file(path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              std::string(messages::cached_file_changed) + "\n");
}

TEST(Report, NoHandleDropsTheLineQuietly)
{
    // Windows can give either value for a missing standard handle. Both count as success, since
    // there is nowhere to write.
    EXPECT_TRUE(write_failure_line(nullptr, "x"));
    EXPECT_TRUE(write_failure_line(INVALID_HANDLE_VALUE, "x"));
}

TEST(Messages, CatalogueTextsCarryTheirZeroWidthNonJoiners)
{
    // The UTF-8 bytes of U+200C, which is invisible and easily lost when a text is edited.
    const std::string_view zwnj = "\xE2\x80\x8C";
    for (std::string_view text : {messages::path_has_link, messages::cached_file_changed,
                                  messages::installer_check_failed, messages::frame_first, messages::frame_last})
        EXPECT_NE(text.find(zwnj), std::string_view::npos) << text;
    // This text holds no such character, so it is compared byte for byte instead.
    EXPECT_EQ(messages::package_damaged,
              "\xD8\xA8\xD8\xB3\xD8\xAA\xD9\x87\xD9\x94 \xD9\x86\xD8\xB5\xD8\xA8 \xD8\xA2\xD8\xB3\xDB\x8C\xD8\xA8 "
              "\xD8\xAF\xDB\x8C\xD8\xAF\xD9\x87 \xD8\xA7\xD8\xB3\xD8\xAA.");
}

}  // namespace
}  // namespace vellumary
