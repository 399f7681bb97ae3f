// Lucene++ with its default similarity. The corpus words are indexed with the
// whitespace analyzer (no stemming, no stop words, no length cap) in the field
// "words"; title and body are stored unindexed. The index is optimised to one
// segment, so document i has Lucene id i.
#include <lucene++/LuceneHeaders.h>

#include <memory>
#include <string>

#include "peer.h"

namespace quenda::bench {
namespace {

using namespace Lucene;

// build indexes the corpus words into this field and term_query searches it, so both must use the
// same name for searches to find anything.
const String kWords = L"words";

// The word goes in unanalysed, as one exact term. It matches what the whitespace analyzer indexed,
// which splits on whitespace only.
QueryPtr term_query(const std::string& word) {
    return newLucene<TermQuery>(newLucene<Term>(kWords, StringUtils::toUnicode(word)));
}

// A lone must word is searched as a bare TermQuery. Otherwise each word becomes one clause of a
// BooleanQuery. With no MUST clause, a document needs a SHOULD clause to match. Example: must {a},
// must_not {b} gives +a -b.
QueryPtr make_query(const Query& q) {
    if (q.must.size() == 1 && q.should.empty() && q.must_not.empty()) return term_query(q.must[0]);
    BooleanQueryPtr out = newLucene<BooleanQuery>();
    for (const auto& w : q.must) out->add(term_query(w), BooleanClause::MUST);
    for (const auto& w : q.should) out->add(term_query(w), BooleanClause::SHOULD);
    for (const auto& w : q.must_not) out->add(term_query(w), BooleanClause::MUST_NOT);
    return out;
}

class LuceneIndex final : public PeerIndex {
public:
    // The true argument opens the reader read-only. The searcher wraps this same reader, so the
    // two are closed together.
    explicit LuceneIndex(const std::string& path)
        : reader_(IndexReader::open(FSDirectory::open(StringUtils::toUnicode(path)), true)),
          searcher_(newLucene<IndexSearcher>(reader_)) {}

    // The searcher is closed before the reader it wraps.
    ~LuceneIndex() override {
        searcher_->close();
        reader_->close();
    }

    std::int64_t search(const Query& query, std::uint32_t limit) override {
        TopDocsPtr top = searcher_->search(make_query(query), static_cast<int32_t>(limit));
        // The check is the number of hits returned, at most limit; scores and ids are not read.
        return static_cast<std::int64_t>(top->scoreDocs.size());
    }

    std::int64_t fetch(std::uint32_t doc_id) override {
        // doc_id is used directly as the Lucene id; the one optimised segment numbers documents in
        // insertion order.
        DocumentPtr doc = reader_->document(static_cast<int32_t>(doc_id));
        // The check is the stored body re-encoded to UTF-8, measured in bytes.
        return static_cast<std::int64_t>(StringUtils::toUTF8(doc->get(L"body")).size());
    }

    std::int64_t num_docs() override { return reader_->numDocs(); }

    // reopen returns the same reader when nothing changed, so then nothing is swapped. Otherwise
    // the old searcher and reader are closed, and a new searcher wraps the fresh reader.
    std::int64_t reload() override {
        IndexReaderPtr fresh = reader_->reopen();
        if (fresh != reader_) {
            searcher_->close();
            reader_->close();
            reader_ = fresh;
            searcher_ = newLucene<IndexSearcher>(reader_);
        }
        return reader_->numDocs();
    }

private:
    IndexReaderPtr reader_;
    IndexSearcherPtr searcher_;
};

void build(const std::string& corpus_path, const std::string& index_path) {
    // true creates a new index, replacing any at index_path. The unlimited field length keeps
    // every word of long documents.
    IndexWriterPtr writer =
        newLucene<IndexWriter>(FSDirectory::open(StringUtils::toUnicode(index_path)), newLucene<WhitespaceAnalyzer>(),
                               true, IndexWriter::MaxFieldLengthUNLIMITED);
    writer->setRAMBufferSizeMB(256);
    for_each_document(corpus_path, [&](const CorpusDoc& d) {
        DocumentPtr doc = newLucene<Document>();
        doc->add(newLucene<Field>(L"title", StringUtils::toUnicode(std::string(d.title)), Field::STORE_YES,
                                  Field::INDEX_NO));
        doc->add(
            newLucene<Field>(L"body", StringUtils::toUnicode(std::string(d.body)), Field::STORE_YES, Field::INDEX_NO));
        doc->add(newLucene<Field>(kWords, StringUtils::toUnicode(std::string(d.words)), Field::STORE_NO,
                                  Field::INDEX_ANALYZED));
        writer->addDocument(doc);
    });
    // optimize merges down to one segment, so ids follow corpus order; close commits the index.
    writer->optimize();
    writer->close();
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
    using namespace quenda::bench;
    Peer peer;
    peer.name = "lucene++";
    peer.version = "Lucene++ " + Lucene::StringUtils::toUTF8(Lucene::Constants::LUCENE_VERSION);
    peer.build = build;
    peer.open = [](const std::string& path) -> std::unique_ptr<PeerIndex> {
        return std::make_unique<LuceneIndex>(path);
    };
    return peer_main(argc, argv, peer);
}
