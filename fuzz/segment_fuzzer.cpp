// A whole segment: the input holds its four files, each as
//   u32 length | that many bytes
// in the order ".meta", ".terms", ".post", ".store" (a part cut short keeps
// what is there; a missing part is a missing file). The segment is opened,
// searched with term and boolean queries, each also through its plain walk
// (the answers must agree), and asked for documents.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directories/byte_reader.h"
#include "query/boolean.h"
#include "query/collector.h"
#include "query/term.h"
#include "require.h"
#include "segment/posting_source.h"
#include "segment/segment_reader.h"
#include "support/memory_directory.h"

namespace {
// Decompressed blocks may be tens of thousands of times their input; the cap
// keeps a block within the run's memory limit.
constexpr size_t kMaxInput = size_t{16} << 10;
constexpr size_t kMaxKeyTerms = 6;

// Field 0 "title", 1 "body", 2 "tags": the layout of the seed segments.
constexpr std::string_view kSchema = R"({"fields":[{"name":"title","field_type":"text","indexed":true,"stored":true},)"
                                     R"({"name":"body","field_type":"text","indexed":true,"stored":true},)"
                                     R"({"name":"tags","field_type":"text","indexed":true,"stored":true}],)"
                                     R"("name_to_field":{"title":0,"body":1,"tags":2}})";

std::shared_ptr<const quenda::dsl::Schema> schema() {
    static const auto parsed = [] {
        auto s = quenda::dsl::Schema::from_json({reinterpret_cast<const uint8_t*>(kSchema.data()), kSchema.size()});
        quenda::fuzz::require(s.has_value(), "the harness schema does not parse");
        return std::make_shared<const quenda::dsl::Schema>(std::move(s).value());
    }();
    return parsed;
}

std::unique_ptr<quenda::query::Query> term(quenda::dsl::Field field, std::string_view text) {
    return std::make_unique<quenda::query::TermQuery>(quenda::query::TermQuery::text(field, text));
}

// Runs a query and checks the hits come back in result order, at most `limit`.
void search(const quenda::segment::AsyncSegmentReader& reader, const quenda::query::Query& query, size_t limit) {
    auto hits = quenda::query::search_segment(reader, query, limit);
    if (!hits) return;
    quenda::fuzz::require(hits->size() <= limit, "more hits than the limit");
    for (size_t i = 1; i < hits->size(); ++i)
        quenda::fuzz::require(!quenda::query::comes_before((*hits)[i], (*hits)[i - 1]), "hits out of order");
}

// Hands every call on to another scorer: not a term scorer, so a boolean
// scorer over such clauses takes its plain walk, and its own walk is the
// interface's doc/score/advance loop.
class Forwarding final : public quenda::query::Scorer {
public:
    explicit Forwarding(std::unique_ptr<quenda::query::Scorer> inner) : inner_(std::move(inner)) {}
    quenda::query::DocId doc() const override { return inner_->doc(); }
    float score() const override { return inner_->score(); }
    quenda::query::DocId advance() override { return inner_->advance(); }
    quenda::query::DocId seek(quenda::query::DocId target) override { return inner_->seek(target); }
    uint32_t size_hint() const override { return inner_->size_hint(); }

private:
    std::unique_ptr<quenda::query::Scorer> inner_;
};

// A query whose scorer is the given query's behind a forwarding scorer.
class PlainQuery final : public quenda::query::Query {
public:
    explicit PlainQuery(std::unique_ptr<quenda::query::Query> inner) : inner_(std::move(inner)) {}
    quenda::EngineResult<std::unique_ptr<quenda::query::Scorer>> scorer(
        quenda::segment::PostingSource& postings) const override {
        QUENDA_TRY_ASSIGN(auto s, inner_->scorer(postings));
        return std::unique_ptr<quenda::query::Scorer>(std::make_unique<Forwarding>(std::move(s)));
    }
    quenda::EngineResult<uint32_t> count_estimate(const quenda::segment::AsyncSegmentReader& reader) const override {
        return inner_->count_estimate(reader);
    }

private:
    std::unique_ptr<quenda::query::Query> inner_;
};

uint32_t score_bits(float score) { return score != score ? 0x7FC00000u : std::bit_cast<uint32_t>(score); }

// The faster paths of a search give the plain walk's hits: the same ids, the
// same score bits (every NaN counted as one), in the same order.
void same_as_plain(const quenda::segment::AsyncSegmentReader& reader, const quenda::query::Query& fast,
                   const quenda::query::Query& plain, size_t limit) {
    auto a = quenda::query::search_segment(reader, fast, limit);
    auto b = quenda::query::search_segment(reader, plain, limit);
    quenda::fuzz::require(a.has_value() == b.has_value(), "one path failed, the other did not");
    if (!a) return;
    bool same = a->size() == b->size();
    for (size_t i = 0; same && i < a->size(); ++i)
        same = (*a)[i].doc_id == (*b)[i].doc_id && score_bits((*a)[i].score) == score_bits((*b)[i].score);
    quenda::fuzz::require(same, "a faster path and the plain walk disagree");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > kMaxInput) return -1;
    const auto id = segment::SegmentId{1};
    const segment::SegmentFiles names(id);
    testing::MemoryDirectory dir;
    ByteReader input({data, size});
    for (const std::string* name : {&names.meta, &names.terms, &names.post, &names.store}) {
        auto len = input.read_u32();
        if (!len) break;
        auto part = input.read_bytes(std::min<size_t>(*len, input.remaining()));
        dir.add(*name, *part);
    }

    auto opened = segment::AsyncSegmentReader::open(dir, id, schema(), 0, 2);
    if (!opened) return 0;
    const segment::AsyncSegmentReader& reader = **opened;

    std::vector<std::unique_ptr<query::Query>> queries;
    queries.push_back(term(1, "the"));
    queries.push_back(term(2, "easy"));
    for (size_t i = 0; i < reader.term_dict->block_index.size() && i < kMaxKeyTerms; ++i) {
        const Bytes& key = reader.term_dict->block_index[i].first_key;
        if (key.size() < 4) continue;
        const dsl::Field field =
            static_cast<dsl::Field>(key[0] | key[1] << 8 | key[2] << 16) | static_cast<dsl::Field>(key[3]) << 24;
        queries.push_back(term(field, std::string_view(reinterpret_cast<const char*>(key.data()) + 4, key.size() - 4)));
    }
    for (const auto& q : queries) {
        search(reader, *q, 10);
        (void)q->count_estimate(reader);
    }
    auto boolean = query::BooleanQuery()
                       .must(term(1, "the"))
                       .should(term(2, "easy"))
                       .should(term(0, "walk"))
                       .must_not(term(2, "coast"));
    search(reader, boolean, 3);
    auto should_only = query::BooleanQuery().should(term(2, "easy")).should(term(2, "forest"));
    search(reader, should_only, 5);

    // Boolean and term queries over the dictionary's own keys, each against
    // the plain walk, with limits on both sides of where collection changes.
    const auto plain_term = [&](size_t i) {
        return std::make_unique<PlainQuery>(
            std::make_unique<query::TermQuery>(static_cast<const query::TermQuery&>(*queries[i % queries.size()])));
    };
    const auto fast_term = [&](size_t i) {
        return std::make_unique<query::TermQuery>(static_cast<const query::TermQuery&>(*queries[i % queries.size()]));
    };
    for (size_t shape = 0; shape < 4; ++shape) {
        auto fast = query::BooleanQuery();
        auto plain = query::BooleanQuery();
        for (size_t i = 0; i < queries.size(); ++i) {
            const size_t kind = (i + shape) % 3;        // must, should, must_not in turn
            if (kind == 0 && shape % 2 == 1) continue;  // every other shape without must clauses
            if (kind == 0) {
                fast = std::move(fast).must(fast_term(i));
                plain = std::move(plain).must(plain_term(i));
            } else if (kind == 1) {
                fast = std::move(fast).should(fast_term(i));
                plain = std::move(plain).should(plain_term(i));
            } else {
                fast = std::move(fast).must_not(fast_term(i + shape));
                plain = std::move(plain).must_not(plain_term(i + shape));
            }
        }
        for (size_t limit : {size_t{1}, size_t{10}, size_t{40}}) same_as_plain(reader, fast, plain, limit);
    }
    for (size_t i = 0; i < queries.size(); ++i) {
        for (size_t limit : {size_t{10}, size_t{40}}) same_as_plain(reader, *fast_term(i), *plain_term(i), limit);
    }

    for (uint32_t local : {0u, 1u, reader.meta.num_docs / 2, reader.meta.num_docs - 1, reader.meta.num_docs})
        (void)reader.doc(local);
    return 0;
}
