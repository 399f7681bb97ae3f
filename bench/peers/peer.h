// The shared part of the C++ peer engines: reading the corpus and workload
// files the driver writes, the timing loop, and the results file (the same
// formats as the driver's own engines; see bench/harness/workloads.py and
// bench/harness/timing.py).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::bench {

struct Query {
    std::vector<std::string> must;
    std::vector<std::string> should;
    std::vector<std::string> must_not;
    std::uint32_t doc_id = 0;
};

struct Workload {
    std::string name;
    std::string op;  // term, bool, doc, open, reload, first
    std::uint32_t limit = 0;
    int rounds = 0;
    int min_rounds = 0;
    std::int64_t budget_ms = 0;
    std::vector<Query> queries;
};

// One corpus line: title, body, and the body's space-separated words.
struct CorpusDoc {
    std::string_view title;
    std::string_view body;
    std::string_view words;
};

// An opened index of one peer engine. Each call returns the check the driver
// compares across engines: hits returned, UTF-8 length of the fetched body, or
// the index's document count.
class PeerIndex {
public:
    virtual ~PeerIndex() = default;
    virtual std::int64_t search(const Query& query, std::uint32_t limit) = 0;
    virtual std::int64_t fetch(std::uint32_t doc_id) = 0;
    virtual std::int64_t num_docs() = 0;
    // Reopens the index to see changes; returns the document count.
    virtual std::int64_t reload() = 0;
};

struct Peer {
    std::string name;
    std::string version;
    // Builds the index at `index_path` from the corpus file.
    std::function<void(const std::string& corpus_path, const std::string& index_path)> build;
    std::function<std::unique_ptr<PeerIndex>(const std::string& index_path)> open;
};

// Calls `fn` for every document of a corpus file, in order.
void for_each_document(const std::string& path, const std::function<void(const CorpusDoc&)>& fn);

// Splits space-separated words.
std::vector<std::string_view> split_words(std::string_view words);

// `peer build <corpus> <index>` or `peer run <index> <workloads> <results>`
// (`peer first ...` is the process a "first" workload starts for each call).
int peer_main(int argc, char** argv, const Peer& peer);

}  // namespace quenda::bench
