/*
 * Runs a peer engine under the driver's command line: build an index from a corpus, run timed
 * workloads against it, or act as the child process of a first-call measurement. run reads every
 * workload first, opens the index once and passes each workload to run_workload. run_workload
 * picks the PeerIndex call for the workload's op and makes one untimed pass to collect the checks.
 * It then times rounds until the round count is reached, or until the budget runs out once
 * min_rounds are done. The "first" op instead starts this program again for each call (run_self),
 * and first_calls does the work inside the child.
 */
#include "peer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace quenda::bench {
namespace {

// Keeps empty fields and returns at least one part, so callers may read parts[0]: "a\t\tb" gives
// "a", "", "b", and "" gives one empty part.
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

// Copies the views into strings, since they point into the line buffer that the next getline
// overwrites.
std::vector<std::string> owned_words(std::string_view words) {
    std::vector<std::string> out;
    for (std::string_view w : split_words(words)) out.emplace_back(w);
    return out;
}

// Lines that are neither a seven-field workload header nor a "q" line after one are skipped. A bad
// number makes stoul, stoi or stoll throw, and peer_main reports the exception with exit code 1.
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
            // A doc workload reads only the document id. Other ops need four fields (must, should
            // and must_not, each space-separated and possibly empty). A "q" line with too few
            // fields still adds an empty Query, so query numbers keep following the file.
            if (out.back().op == "doc" && parts.size() >= 2) {
                q.doc_id = static_cast<std::uint32_t>(std::stoul(std::string(parts[1])));
            } else if (parts.size() >= 4) {  // term, bool, first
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

// Inverse of owned_words, so each clause list reaches the child as one argv entry; an empty list
// becomes "", which owned_words turns back into no words.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Runs this program again with `args` and returns what it printed.
std::string run_self(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes the read end, so only
    // the parent holds it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // On Linux, /proc/self/exe names this binary whatever argv[0] says.
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn wants char*; data() on the non-const strings gives that, and the trailing
    // nullptr ends argv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end first, or read would never see end of file after the
    // child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A crashed or failing child throws, which ends the whole workload; run writes an error line
    // for it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("first-call process failed");
    return text;
}

// A new process's first calls, timed inside it: each call runs this program
// again (first_calls below) and takes its check and nanoseconds.
void run_first(std::ostream& out, const Workload& w, const std::string& index_path) {
    std::vector<std::int64_t> checks;
    std::vector<std::vector<std::int64_t>> samples(w.queries.size());
    auto call = [&](const Query& q) {
        std::istringstream got(run_self(
            {"first", index_path, std::to_string(w.limit), joined(q.must), joined(q.should), joined(q.must_not)}));
        std::int64_t check = 0, ns = 0;
        // The child prints "check ns"; if parsing fails, both stay 0.
        got >> check >> ns;
        return std::pair(check, ns);
    };
    // An untimed pass, one child per query, gives each query's check.
    for (const Query& q : w.queries) checks.push_back(call(q).first);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < w.rounds; ++r) {
        for (std::size_t i = 0; i < w.queries.size(); ++i) samples[i].push_back(call(w.queries[i]).second);
        // The budget is checked only after a whole round and never before min_rounds rounds. The
        // budget covers spawn time, while the samples hold only the child's own measurement.
        if (r + 1 >= w.min_rounds && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(w.budget_ms))
            break;
    }
    for (std::size_t i = 0; i < w.queries.size(); ++i) {
        // Tab-separated: "q", the query's index, its check, then the nanosecond samples separated
        // by spaces.
        out << "q\t" << i << '\t' << checks[i] << '\t';
        for (std::size_t j = 0; j < samples[i].size(); ++j) out << (j ? " " : "") << samples[i][j];
        out << '\n';
    }
}

// The process `run_first` starts: opens the index and runs the query (or
// counts the documents), and prints the check and the nanoseconds taken.
int first_calls(const Peer& peer, const std::vector<std::string>& args) {
    // args[0] is "first"; peer_main only calls this with exactly six arguments.
    const std::string& index_path = args[1];
    const auto limit = static_cast<std::uint32_t>(std::stoul(args[2]));
    Query q;
    q.must = owned_words(args[3]);
    q.should = owned_words(args[4]);
    q.must_not = owned_words(args[5]);
    // The timed span covers opening the index and the one call. Process start-up comes before it.
    // Destroying the index happens after the print, so it is outside the span too.
    const auto t0 = std::chrono::steady_clock::now();
    auto index = peer.open(index_path);
    const std::int64_t check = limit > 0 ? index->search(q, limit) : index->num_docs();
    const auto t1 = std::chrono::steady_clock::now();
    std::cout << check << ' ' << std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() << '\n';
    return 0;
}

void run_workload(std::ostream& out, const Workload& w, PeerIndex& index, const Peer& peer,
                  const std::string& index_path) {
    std::function<std::int64_t(const Query&)> call;
    // term and bool share search; make_query decides how the three lists combine.
    if (w.op == "term" || w.op == "bool") {
        call = [&](const Query& q) { return index.search(q, w.limit); };
    } else if (w.op == "doc") {
        call = [&](const Query& q) { return index.fetch(q.doc_id); };
    } else if (w.op == "open") {
        // Opens and drops a second index per call. The temporary is destroyed inside the call, so
        // its closing is timed too.
        call = [&](const Query&) { return peer.open(index_path)->num_docs(); };
    } else if (w.op == "reload") {
        call = [&](const Query&) { return index.reload(); };
    } else if (w.op == "first") {
        run_first(out, w, index_path);
        return;
    } else {
        out << "unsupported\n";
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<std::int64_t> checks;
    std::vector<std::vector<std::int64_t>> samples(w.queries.size());
    // The untimed first pass records each query's check and warms caches before any sample is
    // taken.
    for (const Query& q : w.queries) checks.push_back(call(q));
    const auto start = clock::now();
    const auto budget = std::chrono::milliseconds(w.budget_ms);
    for (int r = 0; r < w.rounds; ++r) {
        for (std::size_t i = 0; i < w.queries.size(); ++i) {
            const auto t0 = clock::now();
            // Stored in the volatile sink so the call cannot be optimised away.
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
    // Workloads are read before the results file is created, so a parse error leaves no results
    // file.
    const auto workloads = read_workloads(workload_path);
    std::ofstream out(results_path);
    if (!out) throw std::runtime_error("cannot write " + results_path);
    out << "engine\t" << peer.name << '\t' << peer.version << '\n';
    // One index serves every workload; reload and open workloads use the same path.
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
        // Flushed after each workload, so results written so far survive a later crash.
        out.flush();
    }
    return 0;
}

}  // namespace

// Only ' ' separates words, and runs of spaces give no empty words: "  a  b " gives "a" and "b".
// Tabs stay inside words.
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

// A line without exactly three tab-separated fields throws and stops the build. The views in
// CorpusDoc point into line and hold only during fn.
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

// Dispatch needs both the mode word and the exact argument count; anything else falls through to
// the usage text and exit code 2. An exception from any mode gives exit code 1.
int peer_main(int argc, char** argv, const Peer& peer) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "build") {
            peer.build(args[1], args[2]);
            return 0;
        }
        if (args.size() == 4 && args[0] == "run") return run(peer, args[1], args[2], args[3]);
        if (args.size() == 6 && args[0] == "first") return first_calls(peer, args);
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
