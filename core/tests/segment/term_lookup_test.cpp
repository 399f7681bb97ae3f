// A segment's posting lookup (get_postings, its steps in TermLookup) on a
// segment built in memory: the lists of a term stored inline in the
// dictionary and of one stored in ".post", nothing for a term the segment
// lacks, the error of a ".post" cut short, and the debug lines each writes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsl/schema.h"
#include "log/log.h"
#include "segment/segment_reader.h"
#include "structures/block_posting_iterator.h"
#include "support/log_capture.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::segment {
namespace {

using structures::posting::Posting;
using testing::CapturingSink;

constexpr const char* kTarget = "quenda_core::segment::reader";

// "ten" in every document (postings in ".post"), "odd" in documents 1, 3
// and 5 (inline), "seven" twice in document 7 (inline).
std::vector<testing::SegmentDoc> docs() {
    std::vector<testing::SegmentDoc> out(10);
    for (uint32_t d = 0; d < out.size(); ++d) {
        out[d].body.push_back("ten");
        if (d % 2 == 1 && d < 6) out[d].body.push_back("odd");
    }
    out[7].body.insert(out[7].body.end(), {"seven", "seven"});
    return out;
}

std::shared_ptr<const dsl::Schema> schema() {
    const std::string_view json = testing::kBodyTagSchema;
    auto parsed = dsl::Schema::from_json({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
    EXPECT_TRUE(parsed);
    return std::make_shared<const dsl::Schema>(std::move(parsed).value());
}

std::shared_ptr<const AsyncSegmentReader> open_segment(bool post_cut_short) {
    const testing::SegmentBytes files = testing::build_segment(1, docs());
    const SegmentFiles names(SegmentId{1});
    testing::MemoryDirectory dir;
    dir.add(names.meta, files.meta);
    dir.add(names.terms, files.terms);
    dir.add(names.post, std::span(files.post).first(post_cut_short ? files.post.size() / 2 : files.post.size()));
    dir.add(names.store, files.store);
    auto reader = AsyncSegmentReader::open(dir, SegmentId{1}, schema(), 0, 8);
    EXPECT_TRUE(reader) << reader.error().display();
    return *reader;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<Posting> postings_of(const structures::posting::BlockPostingList& list) {
    std::vector<Posting> out;
    std::vector<Posting> block;
    for (size_t i = 0; i < list.skip.size(); ++i) {
        structures::posting::decode_block(list, i, block);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(TermLookup, AnswersAndDebugLinesOfEachKindOfTerm) {
    struct Case {
        const char* term;
        bool post_cut_short;
        std::vector<Posting> postings;  // empty: the term is absent
        const char* error;              // the lookup fails with this display text
        const char* second_line;
    };
    std::vector<Posting> ten;
    for (uint32_t d = 0; d < 10; ++d) ten.emplace_back(d, 1);
    const Case cases[] = {
        {"ten", false, ten, nullptr, "SegmentReader::get_postings found term_info"},
        {"odd", false, {{1, 1}, {3, 1}, {5, 1}}, nullptr, "SegmentReader::get_postings found term_info"},
        {"seven", false, {{7, 2}}, nullptr, "SegmentReader::get_postings found term_info"},
        {"seventy", false, {}, nullptr, "SegmentReader::get_postings term not found"},
        {"", false, {}, nullptr, "SegmentReader::get_postings term not found"},
        // With ".post" cut short, the list's range reaches past its end;
        // inline lists never read it.
        {"ten",
         true,
         {},
         "Index corruption: Posting offset out of bounds",
         "SegmentReader::get_postings found term_info"},
        {"odd", true, {{1, 1}, {3, 1}, {5, 1}}, nullptr, "SegmentReader::get_postings found term_info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.post_cut_short ? ", .post cut short" : ""));
        auto reader = open_segment(c.post_cut_short);
        ASSERT_TRUE(reader);
        // Twice: the dictionary block read, then cached.
        for (int round = 0; round < 2; ++round) {
            auto sink = std::make_shared<CapturingSink>();
            log::set_sink(sink, log::Level::Debug);
            auto got = reader->get_postings(0, bytes_of(c.term));
            log::set_sink(nullptr);

            std::vector<std::string> lines;
            for (const auto& line : sink->taken()) {
                if (line.target == kTarget) lines.push_back(line.message);
            }
            const std::string first =
                "SegmentReader::get_postings field=0 term_len=" + std::to_string(std::strlen(c.term));
            EXPECT_EQ(lines, (std::vector<std::string>{first, c.second_line}));
            if (c.error != nullptr) {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error().display(), c.error);
                continue;
            }
            ASSERT_TRUE(got) << got.error().display();
            if (c.postings.empty()) {
                EXPECT_FALSE(*got);
                continue;
            }
            ASSERT_TRUE(*got);
            EXPECT_EQ((*got)->doc_count, c.postings.size());
            EXPECT_EQ(postings_of(**got), c.postings);
        }
    }
}

}  // namespace
}  // namespace quenda::segment
