// Xapian with its default weighting (BM25). Each corpus word is added as a
// term as given (no stemming, no stop words), so the document length is its
// word count; the document data is "title\tbody"; document i has docid i + 1.
#include <xapian.h>

#include <memory>
#include <string>

#include "peer.h"

namespace quenda::bench {
namespace {

// With any must word, the query is the AND of the must words and the should words are dropped;
// otherwise it is the OR of the should words. Any must_not words are ORed and removed with
// AND_NOT. Example: must {a}, should {b}, must_not {c, d} gives a AND_NOT (c OR d).
Xapian::Query make_query(const Query& q) {
    auto terms = [](const std::vector<std::string>& words, Xapian::Query::op op) {
        return Xapian::Query(op, words.begin(), words.end());
    };
    Xapian::Query out = q.must.empty() ? terms(q.should, Xapian::Query::OP_OR) : terms(q.must, Xapian::Query::OP_AND);
    if (!q.must_not.empty()) {
        out = Xapian::Query(Xapian::Query::OP_AND_NOT, out, terms(q.must_not, Xapian::Query::OP_OR));
    }
    return out;
}

class XapianIndex final : public PeerIndex {
public:
    // enquire_ is built on db_, so db_ must be declared before it.
    explicit XapianIndex(const std::string& path) : db_(path), enquire_(db_) {}

    std::int64_t search(const Query& query, std::uint32_t limit) override {
        enquire_.set_query(make_query(query));
        const Xapian::MSet mset = enquire_.get_mset(0, limit);
        std::int64_t n = 0;
        double weights = 0;
        // Each match's weight and docid are read. The check is n, the number of matches, or -1
        // only if the summed values came out negative.
        for (auto it = mset.begin(); it != mset.end(); ++it, ++n) weights += it.get_weight() + *it;
        return weights < 0 ? -1 : n;
    }

    std::int64_t fetch(std::uint32_t doc_id) override {
        // Document i has docid i + 1. The data is "title\tbody", and a title cannot hold a tab
        // because corpus lines split on tabs, so the bytes after the first tab are the body. Data
        // without a tab gives -1.
        const std::string data = db_.get_document(doc_id + 1).get_data();
        const auto tab = data.find('\t');
        return tab == std::string::npos ? -1 : static_cast<std::int64_t>(data.size() - tab - 1);
    }

    std::int64_t num_docs() override { return db_.get_doccount(); }

    std::int64_t reload() override {
        // reopen moves the database to the latest committed revision.
        db_.reopen();
        return db_.get_doccount();
    }

private:
    Xapian::Database db_;
    Xapian::Enquire enquire_;
};

void build(const std::string& corpus_path, const std::string& index_path) {
    Xapian::WritableDatabase db(index_path, Xapian::DB_CREATE_OR_OVERWRITE);
    for_each_document(corpus_path, [&](const CorpusDoc& d) {
        Xapian::Document doc;
        // A repeated word adds to that term's within-document frequency; no positions are stored.
        for (std::string_view w : split_words(d.words)) doc.add_term(std::string(w));
        std::string data(d.title);
        data += '\t';
        data += d.body;
        doc.set_data(data);
        db.add_document(doc);
    });
    // commit makes the documents visible to readers; docids were assigned from 1 in corpus order.
    db.commit();
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
    using namespace quenda::bench;
    Peer peer;
    peer.name = "xapian";
    peer.version = std::string("Xapian ") + Xapian::version_string();
    peer.build = build;
    peer.open = [](const std::string& path) -> std::unique_ptr<PeerIndex> {
        return std::make_unique<XapianIndex>(path);
    };
    return peer_main(argc, argv, peer);
}
