#include "peer.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace quenda::bench {
namespace {

std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(sep, start);
        out.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::vector<std::string> owned_words(std::string_view words) {
    std::vector<std::string> out;
    for (std::string_view w : split_words(words)) out.emplace_back(w);
    return out;
}

std::vector<Workload> read_workloads(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Workload> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto parts = split(line, '\t');
        if (parts[0] == "workload" && parts.size() == 7) {
            Workload w;
            w.name = parts[1];
            w.op = parts[2];
            w.limit = static_cast<std::uint32_t>(std::stoul(std::string(parts[3])));
            w.rounds = std::stoi(std::string(parts[4]));
            w.min_rounds = std::stoi(std::string(parts[5]));
            w.budget_ms = std::stoll(std::string(parts[6]));
            out.push_back(std::move(w));
        } else if (parts[0] == "q" && !out.empty()) {
            Query q;
            if (out.back().op == "doc" && parts.size() >= 2) {
                q.doc_id = static_cast<std::uint32_t>(std::stoul(std::string(parts[1])));
            } else if (parts.size() >= 4) {
                q.must = owned_words(parts[1]);
                q.should = owned_words(parts[2]);
                q.must_not = owned_words(parts[3]);
            }
            out.back().queries.push_back(std::move(q));
        }
    }
    return out;
}

// Keeps the optimiser from dropping a call whose result is otherwise unused.
volatile std::int64_t sink = 0;

void run_workload(std::ostream& out, const Workload& w, PeerIndex& index, const Peer& peer,
                  const std::string& index_path) {
    std::function<std::int64_t(const Query&)> call;
    if (w.op == "term" || w.op == "bool") {
        call = [&](const Query& q) { return index.search(q, w.limit); };
    } else if (w.op == "doc") {
        call = [&](const Query& q) { return index.fetch(q.doc_id); };
    } else if (w.op == "open") {
        call = [&](const Query&) { return peer.open(index_path)->num_docs(); };
    } else if (w.op == "reload") {
        call = [&](const Query&) { return index.reload(); };
    } else {
        out << "unsupported\n";
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<std::int64_t> checks;
    std::vector<std::vector<std::int64_t>> samples(w.queries.size());
    for (const Query& q : w.queries) checks.push_back(call(q));
    const auto start = clock::now();
    const auto budget = std::chrono::milliseconds(w.budget_ms);
    for (int r = 0; r < w.rounds; ++r) {
        for (std::size_t i = 0; i < w.queries.size(); ++i) {
            const auto t0 = clock::now();
            sink = call(w.queries[i]);
            const auto t1 = clock::now();
            samples[i].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
        if (r + 1 >= w.min_rounds && clock::now() - start > budget) break;
    }
    for (std::size_t i = 0; i < w.queries.size(); ++i) {
        out << "q\t" << i << '\t' << checks[i] << '\t';
        for (std::size_t j = 0; j < samples[i].size(); ++j) out << (j ? " " : "") << samples[i][j];
        out << '\n';
    }
}

int run(const Peer& peer, const std::string& index_path, const std::string& workload_path,
        const std::string& results_path) {
    const auto workloads = read_workloads(workload_path);
    std::ofstream out(results_path);
    if (!out) throw std::runtime_error("cannot write " + results_path);
    out << "engine\t" << peer.name << '\t' << peer.version << '\n';
    auto index = peer.open(index_path);
    for (const Workload& w : workloads) {
        out << "workload\t" << w.name << '\n';
        try {
            run_workload(out, w, *index, peer, index_path);
        } catch (const std::exception& e) {
            std::string what = e.what();
            for (char& c : what) {
                if (c == '\t' || c == '\n') c = ' ';
            }
            out << "error\t" << what << '\n';
            std::cerr << "  " << w.name << ": " << what << '\n';
        }
        out.flush();
    }
    return 0;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view words) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && words[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < words.size() && words[i] != ' ') ++i;
        if (i > start) out.push_back(words.substr(start, i - start));
    }
    return out;
}

void for_each_document(const std::string& path, const std::function<void(const CorpusDoc&)>& fn) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    while (std::getline(in, line)) {
        const auto parts = split(line, '\t');
        if (parts.size() != 3) throw std::runtime_error("malformed corpus line in " + path);
        fn(CorpusDoc{parts[0], parts[1], parts[2]});
    }
}

int peer_main(int argc, char** argv, const Peer& peer) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "build") {
            peer.build(args[1], args[2]);
            return 0;
        }
        if (args.size() == 4 && args[0] == "run") return run(peer, args[1], args[2], args[3]);
        if (args.size() == 1 && args[0] == "version") {
            std::cout << peer.version << '\n';
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << peer.name << ": " << e.what() << '\n';
        return 1;
    }
    std::cerr << "usage: " << argv[0] << " build <corpus> <index> | run <index> <workloads> <results> | version\n";
    return 2;
}

}  // namespace quenda::bench
