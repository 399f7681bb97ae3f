// Damaged stores, cut at every length and with every byte flipped: open and
// lookups only ever produce values or errors. The loops assert nothing more
// and exist for the sanitizer build to watch.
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

Bytes valid_store(bool with_dictionary) {
    StoreFile f;
    if (with_dictionary) f.dictionary = sample_dictionary();
    f.add_block({doc_text(0), doc_text(1), doc_text(2)}).add_block({doc_text(3)}).add_block({doc_text(4), doc_text(5)});
    return f.build();
}

// Opens the file and, when that works, looks up the ids a damaged footer or
// index might steer towards. Returns how many of ids 0 to 6 gave a document.
int exercise(const Bytes& file_bytes) {
    auto file = memory_file(file_bytes);
    auto store = AsyncStoreReader::open(file.handle, 2);
    if (!store) return 0;
    int answered = 0;
    for (uint32_t id = 0; id <= 6; ++id) {
        auto got = (*store)->get(id);
        if (got && *got) ++answered;
    }
    const uint32_t n = (*store)->num_docs;
    for (uint32_t id : {n - 1, n, std::numeric_limits<uint32_t>::max()}) (void)(*store)->get(id);
    return answered;
}

TEST(StoreDamageSweep, TruncationsAndFlippedBytesOnlyReturn) {
    for (bool with_dictionary : {false, true}) {
        const Bytes whole = valid_store(with_dictionary);
        EXPECT_EQ(exercise(whole), 6);
        for_each_cut(whole, [](const Bytes& cut, size_t) { exercise(cut); });
        for_each_flip(whole, {0x01, 0x10, 0x80, 0xFF},
                      [](const Bytes& damaged, size_t, uint8_t) { exercise(damaged); });
    }
}

}  // namespace
}  // namespace quenda::segment
