// Damaged term dictionaries, cut at every length and with every byte flipped:
// whatever the bytes, open and get return a value or an error. Run under the
// sanitizer build to catch what they must not do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structures/term_dictionary.h"
#include "support/fixtures.h"
#include "support/memory_directory.h"
#include "support/segment_builder.h"

namespace quenda::structures::sstable {
namespace {

using namespace quenda::testing;

// Every section present: two blocks, a sparse index, a bloom filter that
// takes every key and a dictionary.
TermsFile sample() {
    TermsFile f;
    f.blocks = {
        {{term_key(0, "ant"), inline_value({{1, 1}, {4, 2}})}, {term_key(0, "bee"), external_value(3, 0, 24)}},
        {{term_key(0, "cat"), inline_value({{9, 1}})}, {term_key(1, "dog"), external_value(0, 24, 30)}},
    };
    f.sparse = {{term_key(0, "ant"), 0}, {term_key(0, "cat"), 1}};
    f.bloom = bloom_section(128, 2, {~uint64_t{0}, ~uint64_t{0}});
    f.dictionary = ByteBuilder().bytes("ant bee cat dog raw dictionary").build();
    return f;
}

const std::vector<Bytes>& probe_keys() {
    static const std::vector<Bytes> keys{term_key(0, "ant"), term_key(0, "bee"), term_key(0, "cat"), term_key(1, "dog"),
                                         term_key(0, ""),    term_key(0, "bz"),  term_key(2, "zzz")};
    return keys;
}

// Opens `bytes` and looks every probe key up twice (the second time from the
// cache). True when the open succeeded.
bool exercise(const Bytes& bytes) {
    auto reader = AsyncSSTableReader::open(memory_file(bytes).handle, 1);
    if (!reader) return false;
    for (int round = 0; round < 2; ++round)
        for (const auto& key : probe_keys()) {
            auto got = (*reader)->get(key);
            if (got && *got) (void)(*got)->decode_inline();
        }
    return true;
}

TEST(SSTableDamageSweep, IntactFileAnswersEveryKey) {
    auto reader = AsyncSSTableReader::open(memory_file(sample().build()).handle, 1);
    ASSERT_TRUE(reader) << reader.error().display();
    for (size_t i = 0; i < 4; ++i) {
        auto got = (*reader)->get(probe_keys()[i]);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(*got);
    }
}

TEST(SSTableDamageSweep, TruncatedFilesReturn) {
    const Bytes whole = sample().build();
    // Cutting the end removes the footer's magic: every cut fails to open.
    for_each_cut(whole, [](const Bytes& cut, size_t len) { EXPECT_FALSE(exercise(cut)) << "length " << len; });
}

TEST(SSTableDamageSweep, FlippedBytesReturn) {
    const Bytes whole = sample().build();
    size_t opened = 0;
    for_each_flip(whole, {0x01, 0x80, 0xFF},
                  [&opened](const Bytes& damaged, size_t, uint8_t) { opened += exercise(damaged) ? 1 : 0; });
    // Damage inside the data blocks still opens, so lookups were exercised.
    EXPECT_GT(opened, 0u);
}

}  // namespace
}  // namespace quenda::structures::sstable
