// A C++ driver over a real index, for profilers (perf, callgrind, strace):
// the engine's calls as the Python module makes them, without the
// interpreter.
//
//   quenda_search_driver search <index> <workload file> <workload name> [rounds]
//   quenda_search_driver open <index> [rounds]
//   quenda_search_driver cold <index> <workload file> <workload name> [rounds]
//   quenda_search_driver first <index> <workload file> <workload name>
//   quenda_search_driver calls <index> <term> <word,word,word> [rounds [op,op]]
//
// `search` runs every query of the named workload (a workload file written by
// the bench harness) once to warm up, then `rounds` rounds, and prints the
// median and p99 per call in microseconds; `cold` runs each query on an index
// opened just before it (every block cache empty). `open` opens the index and counts
// its documents `rounds` times. `first` makes the runtime, opens the index and
// runs the workload's first query once, as a new process's first call does,
// and prints how long each step took. `calls` times an open, a term search,
// an AND of the listed words and a reload, interleaved, `rounds` times each,
// or only the named ones (open, term, and, reload),
// and prints the median wall and CPU time (the whole process's, every thread
// included) of each in microseconds: run it confined to one CPU (taskset) and
// unconfined to compare.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "directories/fs_directory.h"
#include "index/index.h"
#include "query/boolean.h"
#include "query/search.h"
#include "query/term.h"
#include "runtime/runtime.h"

namespace {

using namespace quenda;
using Clock = std::chrono::steady_clock;

constexpr dsl::Field kBodyField = 1;  // the bench schema: title, body

struct Workload {
    std::string name, op;
    size_t limit = 10;
    std::vector<std::vector<std::vector<std::string>>> queries;  // [query][must, should, must_not][word]
};

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Workload read_workload(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    Workload w;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (parts[0] == "workload") {
            inside = parts.size() > 3 && parts[1] == name;
            if (inside) {
                w.name = parts[1];
                w.op = parts[2];
                w.limit = std::stoul(parts[3]);
            }
        } else if (inside && parts[0] == "q") {
            std::vector<std::vector<std::string>> q(3);
            for (size_t i = 0; i < 3 && i + 1 < parts.size(); ++i) q[i] = words_of(parts[i + 1]);
            w.queries.push_back(std::move(q));
        }
    }
    if (w.queries.empty()) {
        fprintf(stderr, "no workload %s in %s\n", name.c_str(), path.c_str());
        exit(2);
    }
    return w;
}

std::unique_ptr<query::Query> make_query(const std::vector<std::vector<std::string>>& q, const std::string& op) {
    if (op == "term") return std::make_unique<query::TermQuery>(query::TermQuery::text(kBodyField, q[0].at(0)));
    query::BooleanQuery b;
    for (const auto& w : q[0])
        b = std::move(b).must(std::make_unique<query::TermQuery>(query::TermQuery::text(kBodyField, w)));
    for (const auto& w : q[1])
        b = std::move(b).should(std::make_unique<query::TermQuery>(query::TermQuery::text(kBodyField, w)));
    for (const auto& w : q[2])
        b = std::move(b).must_not(std::make_unique<query::TermQuery>(query::TermQuery::text(kBodyField, w)));
    return std::make_unique<query::BooleanQuery>(std::move(b));
}

std::shared_ptr<index::Index> open_index(const std::string& path) {
    auto opened = index::Index::open(std::make_shared<const FsDirectory>(path), index::IndexConfig::default_config());
    if (!opened) {
        fprintf(stderr, "open failed: %s\n", opened.error().display().c_str());
        exit(1);
    }
    return *opened;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// CPU time of the whole process, every thread included.
double cpu_micros() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The `calls` mode (see the top of the file).
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

int time_calls(const std::string& path, const std::string& term, const std::string& words, int rounds,
               const std::string& only) {
    const std::vector<std::string> and_words = split_commas(words);
    auto index = open_index(path);
    const auto term_query = make_query({{term}, {}, {}}, "term");
    const auto and_query = make_query({and_words, {}, {}}, "bool");
    struct Op {
        const char* name;
        std::function<size_t()> call;
        std::vector<double> wall, cpu;
    };
    std::vector<Op> ops;
    ops.push_back({"open", [&] { return size_t{open_index(path)->num_docs()}; }, {}, {}});
    ops.push_back({"term", [&] { return query::search_index(*index, *term_query, 10)->size(); }, {}, {}});
    ops.push_back({"and", [&] { return query::search_index(*index, *and_query, 10)->size(); }, {}, {}});
    ops.push_back({"reload", [&] { return index->reload() ? size_t{index->num_docs()} : 0; }, {}, {}});
    if (!only.empty()) {
        const auto names = split_commas(only);
        std::erase_if(ops, [&](const Op& op) { return std::find(names.begin(), names.end(), op.name) == names.end(); });
    }
    size_t total = 0;
    for (auto& op : ops) total += op.call();  // warm-up
    for (int r = 0; r < rounds; ++r) {
        for (auto& op : ops) {
            const double c0 = cpu_micros();
            const auto w0 = Clock::now();
            total += op.call();
            op.wall.push_back(micros(Clock::now() - w0));
            op.cpu.push_back(cpu_micros() - c0);
        }
    }
    for (const auto& op : ops) printf("%s wall %.1f cpu %.1f\n", op.name, median(op.wall), median(op.cpu));
    return total == 0 ? 1 : 0;
}

void report(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const double p50 = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    printf("calls %zu  median %.2f us  p99 %.2f us\n", times.size(), p50, p99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: see the top of search_driver.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    // As the module does: the runtime's workers start in the background and
    // are confirmed after the first operation.
    const auto t0 = Clock::now();
    auto rt = runtime::Runtime::start(runtime::Runtime::default_settings());
    runtime::EnterGuard guard(*rt);
    const auto t1 = Clock::now();

    if (mode == "open") {
        if (!rt->join_workers()) return 1;
        const int rounds = argc > 3 ? atoi(argv[3]) : 100;
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const auto s = Clock::now();
            auto index = open_index(argv[2]);
            if (index->num_docs() == 0) printf("empty\n");
            index.reset();
            times.push_back(micros(Clock::now() - s));
        }
        report(times);
        return 0;
    }
    if (mode == "calls") {
        if (argc < 5 || !rt->join_workers()) return 2;
        return time_calls(argv[2], argv[3], argv[4], argc > 5 ? atoi(argv[5]) : 50, argc > 6 ? argv[6] : "");
    }
    if (argc < 5) return 2;
    const Workload w = read_workload(argv[3], argv[4]);
    if (mode == "first") {
        auto index = open_index(argv[2]);
        if (!rt->join_workers()) return 1;
        const auto t2 = Clock::now();
        auto q = make_query(w.queries[0], w.op);
        auto hits = query::search_index(*index, *q, w.limit);
        const auto t3 = Clock::now();
        printf("runtime %.0f us  open %.0f us  first query %.0f us  total %.0f us (%zu hits)\n", micros(t1 - t0),
               micros(t2 - t1), micros(t3 - t2), micros(t3 - t0), hits ? hits->size() : 0);
        return 0;
    }
    if (!rt->join_workers()) return 1;
    const int rounds = argc > 5 ? atoi(argv[5]) : 200;
    if (mode == "cold") {
        // Each query on a freshly opened index: cold block caches, warm threads.
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            for (const auto& q : w.queries) {
                auto fresh = open_index(argv[2]);
                auto query = make_query(q, w.op);
                const auto s = Clock::now();
                auto hits = query::search_index(*fresh, *query, w.limit);
                times.push_back(micros(Clock::now() - s));
            }
        }
        printf("%s (cold caches): ", w.name.c_str());
        report(times);
        return 0;
    }
    auto index = open_index(argv[2]);
    std::vector<std::unique_ptr<query::Query>> queries;
    for (const auto& q : w.queries) queries.push_back(make_query(q, w.op));
    size_t total = 0;
    for (const auto& q : queries) total += query::search_index(*index, *q, w.limit)->size();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        for (const auto& q : queries) {
            const auto s = Clock::now();
            auto hits = query::search_index(*index, *q, w.limit);
            times.push_back(micros(Clock::now() - s));
            total += hits->size();
        }
    }
    printf("%s: ", w.name.c_str());
    report(times);
    return total == 0 ? 1 : 0;
}
