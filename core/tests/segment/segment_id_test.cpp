/*
 * Checks that SegmentId::from_hex takes one optional plus sign followed by hex digits of either
 * case, with any number of leading zeros, while the value fits in 128 bits. It also checks that
 * SegmentFiles names every file from the parsed value, as 32 lowercase hex digits.
 */
#include "segment/segment_id.h"

#include <gtest/gtest.h>

#include <string>

namespace quenda::segment {
namespace {

TEST(SegmentIdFromHex, AcceptsAndRefuses) {
    const uint128_t all_ones = ~static_cast<uint128_t>(0);
    struct Case {
        std::string text;
        std::optional<uint128_t> value;
    };
    // "1" followed by 32 zeros is 2^128, one past the largest value, so it is refused, while 40
    // leading zeros before "ff" are accepted because only the value counts.
    const Case cases[] = {
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"0x1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"1", 1},
        {"+1", 1},
        {"ff", 255},
        {"FF", 255},
        {"+00ff", 255},
        {std::string(40, '0') + "ff", 255},
        {std::string(32, 'f'), all_ones},
        {"+" + std::string(32, 'f'), all_ones},
        {"0" + std::string(32, 'f'), all_ones},
        {"1" + std::string(32, '0'), std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = SegmentId::from_hex(c.text);
        EXPECT_EQ(id.has_value(), c.value.has_value()) << c.text;
        if (id && c.value) {
            EXPECT_TRUE(id->value == *c.value) << c.text;
        }
    }
}

TEST(SegmentFilesNew, NamesComeFromTheValueNotTheText) {
    // "ABC", "abc" and "+0abc" all parse to 0xabc and so get the same name.
    for (const char* text : {"ABC", "abc", "+0abc"}) {
        SegmentFiles files(*SegmentId::from_hex(text));
        EXPECT_EQ(files.terms, "seg_00000000000000000000000000000abc.terms") << text;
    }
    SegmentFiles files(SegmentId{255});
    EXPECT_EQ(files.meta, "seg_000000000000000000000000000000ff.meta");
    EXPECT_EQ(files.post, "seg_000000000000000000000000000000ff.post");
    EXPECT_EQ(files.store, "seg_000000000000000000000000000000ff.store");
    EXPECT_EQ(SegmentFiles(SegmentId{~static_cast<uint128_t>(0)}).terms, "seg_" + std::string(32, 'f') + ".terms");
}

}  // namespace
}  // namespace quenda::segment
