/*
 * Tests deserialize_document on its own and through AsyncStoreReader::get, over stores built in
 * memory with StoreFile and doc_text. parser_message takes the JSON parser's own message from
 * Document::from_json, and each refusal must repeat it as InvalidData. The memory file counts
 * reads, which shows which calls reach it.
 */
#include "segment/store_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "segment/store_reader.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::segment {
namespace {

using namespace quenda::testing;
using dsl::Document;
using dsl::FieldValue;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What doc_text(id) holds.
Document expected_doc(uint32_t id) {
    // Field 0 holds the text "document <id>" and field 1 holds the id as a u64.
    return Document{{{0, FieldValue{"document " + std::to_string(id)}}, {1, FieldValue{uint64_t{id}}}}};
}

// The parser's own message for `text`, which a refusal must show unchanged.
std::string parser_message(std::string_view text) {
    auto parsed = Document::from_json(bytes_of(text));
    EXPECT_FALSE(parsed.has_value());
    // Returns an empty string when the text parses, after EXPECT_FALSE has already failed the
    // test.
    return parsed.has_value() ? std::string() : parsed.error().message;
}

TEST(DeserializeDocument, ParsesOrShowsTheParserMessageAsInvalidData) {
    // Both the object form and a bare array of pairs parse, trailing whitespace is allowed but
    // trailing text is not, and an empty top-level array is refused.
    struct Case {
        const char* text;
        std::optional<Document> doc;  // none: refused
    } cases[] = {
        {R"({"field_values":[[0,{"text":"document 3"}],[1,{"u64":3}]]})", expected_doc(3)},
        {R"([[[0,{"text":"document 3"}],[1,{"u64":3}]]] )", expected_doc(3)},
        {R"({"field_values":[]})", Document{}},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"({"field_values":[]} x)", std::nullopt},
        {R"({"field_values":[[0,{"text":"cut)", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = deserialize_document(bytes_of(c.text));
        if (c.doc) {
            ASSERT_TRUE(got.has_value()) << got.error().display();
            EXPECT_EQ(*got, *c.doc);
            continue;
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData);
        EXPECT_EQ(got.error().display(), parser_message(c.text));
        // Every refusal names a position, so its message contains " at line ".
        EXPECT_NE(got.error().display().find(" at line "), std::string::npos);
    }
}

class StoreGet : public ::testing::TestWithParam<bool> {};

// Each StoreGet test runs twice, named plain and with_dictionary; GetParam() is true when the
// store gets the sample dictionary.
INSTANTIATE_TEST_SUITE_P(Store, StoreGet, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "with_dictionary" : "plain";
});

TEST_P(StoreGet, ParsesEveryDocumentAndNothingPastTheCount) {
    StoreFile f;
    if (GetParam()) f.dictionary = sample_dictionary();
    // Five documents in blocks of three and two, so ids 3 and 4 come from the second block.
    f.add_block({doc_text(0), doc_text(1), doc_text(2)}).add_block({doc_text(3), doc_text(4)});
    auto file = memory_file(f.build());
    auto store = AsyncStoreReader::open(file.handle, 8);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    for (uint32_t id = 0; id < 5; ++id) {
        SCOPED_TRACE("document " + std::to_string(id));
        auto got = (*store)->get(id);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, expected_doc(id));
    }
    // Ids at or past the count, up to the largest u32, give an empty optional rather than an
    // error.
    for (uint32_t id : {5u, std::numeric_limits<uint32_t>::max()}) {
        auto got = (*store)->get(id);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_FALSE(got->has_value());
    }
}

TEST(StoreGetFailures, FailedParseKeepsTheBlockCached) {
    // The parser refuses this JSON because of the field-value tag "txt", while the block holding
    // it is intact.
    const std::string broken = R"({"field_values":[[0,{"txt":"x"}]]})";
    StoreFile f;
    f.add_block({doc_text(0), broken, doc_text(2)});
    auto file = memory_file(f.build());
    auto store = AsyncStoreReader::open(file.handle, 8);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    // Reads made by open form the baseline, so the counts that follow measure only get.
    const int after_open = file.reads->load();

    auto bad = (*store)->get(1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(bad.error().display(), parser_message(broken));
    EXPECT_EQ(file.reads->load(), after_open + 1);

    // Neighbours in the same block come from the cache.
    for (uint32_t id : {0u, 2u}) {
        auto got = (*store)->get(id);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, expected_doc(id));
    }
    EXPECT_EQ(file.reads->load(), after_open + 1);
}

TEST(StoreGetFailures, WalkAndBlockErrorsPassThroughUnchanged) {
    StoreFile f;
    // The block claims three documents but holds one, so id 1 runs off its end; the 8 bytes of
    // 0x42 that follow, covered by the hand-made index entry, serve id 3 and fail to decode as a
    // frame.
    f.add_plain_block(store_block({doc_text(0)}), 3);  // claims three documents, holds one
    f.blocks.push_back(Bytes(8, 0x42));                // not a frame
    f.index.push_back({3, f.blocks[0].size(), 8, 1});
    // num_docs of 4 keeps ids 1 and 3 inside the count, so get reaches the blocks instead of
    // returning empty.
    f.num_docs = 4;
    auto file = memory_file(f.build());
    auto store = AsyncStoreReader::open(file.handle, 8);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    struct Case {
        uint32_t id;
        IoErrorKind kind;
        const char* text;
    } cases[] = {
        {1, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {3, IoErrorKind::Other, "Unknown frame descriptor"},
    };
    // Errors from walking a block and from decoding it reach the caller with their own kind and
    // text.
    for (const Case& c : cases) {
        SCOPED_TRACE("document " + std::to_string(c.id));
        auto got = (*store)->get(c.id);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), c.kind);
        EXPECT_EQ(got.error().display(), c.text);
    }
}

}  // namespace
}  // namespace quenda::segment
