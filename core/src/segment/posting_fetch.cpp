#include "segment/posting_fetch.h"

#include <algorithm>
#include <array>
#include <utility>

#include "log/log.h"

namespace quenda::segment {
namespace {

constexpr const char* kLogTarget = "quenda_core::segment::reader";

// Reads started and not yet waited for, beyond those of the segment being
// scored: enough to keep the pool's threads busy without queueing a large
// query's every read in front of other callers.
constexpr size_t kMaxAheadReads = 64;

uint64_t length_of(const WideRange& range) { return static_cast<uint64_t>(range.end - range.start); }

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

PostingsAnswer SegmentPostings::next(const AsyncSegmentReader& reader, dsl::Field field,
                                     std::span<const uint8_t> term) {
    if (!off_plan_ && next_ < fetch_->plan_.size() && fetch_->holds(segment_)) {
        const PostingLookup& planned = fetch_->plan_[next_];
        if (planned.field == field && std::ranges::equal(term, bytes_of(planned.term)))
            return fetch_->answer(segment_, next_++);
    }
    off_plan_ = true;
    return reader.get_postings(field, term);
}

PostingFetch::PostingFetch(std::span<const std::shared_ptr<const AsyncSegmentReader>> readers,
                           std::vector<PostingLookup> plan, uint64_t ahead_bytes)
    : plan_(std::move(plan)), ahead_limit_(ahead_bytes) {
    if (plan_.empty() || readers.empty()) return;
    segments_.resize(readers.size());
    lookups_.resize(readers.size() * plan_.size());
    // The in-memory part of every lookup, in the one-by-one order; block
    // reads are handed over as they are found missing.
    for (size_t s = 0; s < segments_.size(); ++s) {
        segments_[s].reader = readers[s].get();
        for (size_t i = 0; i < plan_.size(); ++i) begin_lookup(s, lookup(s, i), plan_[i]);
    }
    if (reads_.empty()) return;
    // Then, in the same order, the read blocks: decompressed and searched
    // here, their posting reads handed over.
    for (size_t s = 0; s < segments_.size(); ++s) {
        for (size_t i = 0; i < plan_.size(); ++i) {
            Lookup& waiting = lookup(s, i);
            if (waiting.state != Lookup::State::kBlock) continue;
            Read& read = *reads_[waiting.read];
            load_block(read);
            const auto key = std::span<const uint8_t>(keys_).subspan(waiting.key, waiting.key_len);
            if (!*read.block) {
                found(s, waiting, err(read.block->error()));
            } else {
                found(s, waiting, (**read.block)->search(key));
            }
        }
    }
}

PostingFetch::~PostingFetch() {
    deferred_.clear();
    reads_.clear();  // each waits for its read, if one is still running
}

void PostingFetch::begin_lookup(size_t s, Lookup& lookup, const PostingLookup& planned) {
    const AsyncSegmentReader& reader = *segments_[s].reader;
    const auto term = bytes_of(planned.term);
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings field=%u term_len=%zu", planned.field, term.size());
    // The key on the stack when it fits, as it nearly always does.
    std::array<uint8_t, 64> local;
    Bytes heap;
    std::span<uint8_t> key;
    if (4 + term.size() <= local.size()) {
        key = std::span(local).first(4 + term.size());
    } else {
        heap.resize(4 + term.size());
        key = heap;
    }
    write_term_key(planned.field, term, key);

    const auto& dictionary = *reader.term_dict;
    const std::optional<size_t> block_idx = dictionary.locate(key);
    if (!block_idx) {
        found(s, lookup, std::optional<structures::sstable::TermInfo>());
        return;
    }
    if (auto cached = dictionary.cached_block(*block_idx)) {
        found(s, lookup, cached->search(key));
        return;
    }
    lookup.state = Lookup::State::kBlock;
    lookup.read = block_read(s, *block_idx);
    lookup.key = static_cast<uint32_t>(keys_.size());
    lookup.key_len = static_cast<uint32_t>(key.size());
    keys_.insert(keys_.end(), key.begin(), key.end());
}

void PostingFetch::found(size_t s, Lookup& lookup, IoResult<std::optional<structures::sstable::TermInfo>> value) {
    if (!value) {
        fail(lookup, Error(std::move(value).error()));
        return;
    }
    if (!*value) {
        QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings term not found");
        lookup.state = Lookup::State::kAbsent;
        return;
    }
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings found term_info");
    if ((*value)->external() == nullptr) {
        // Postings inline in the value: decoded when the scorer takes them.
        lookup.state = Lookup::State::kFound;
        lookup.info = std::move(*value);
        return;
    }
    const AsyncSegmentReader& reader = *segments_[s].reader;
    auto at = reader.postings_at(**value);
    if (!at) {
        fail(lookup, std::move(at).error());
        return;
    }
    Read read;
    read.segment = s;
    read.postings = &reader.postings;
    read.range = std::get<WideRange>(*at);  // an External value gives a range
    lookup.state = Lookup::State::kPosting;
    lookup.read = request(std::move(read));
}

void PostingFetch::fail(Lookup& lookup, Error error) {
    lookup.state = Lookup::State::kFailed;
    lookup.error = static_cast<uint32_t>(errors_.size());
    errors_.push_back(std::move(error));
}

uint32_t PostingFetch::block_read(size_t s, size_t block_idx) {
    for (size_t r = 0; r < reads_.size(); ++r) {
        const Read& read = *reads_[r];
        if (read.dictionary != nullptr && read.segment == s && read.block_idx == block_idx)
            return static_cast<uint32_t>(r);
    }
    const auto& dictionary = *segments_[s].reader->term_dict;
    Read read;
    read.segment = s;
    read.dictionary = &dictionary;
    read.block_idx = block_idx;
    const auto& entry = dictionary.block_index[block_idx];
    read.range = WideRange::at(entry.offset, entry.length);
    return request(std::move(read));
}

void PostingFetch::load_block(Read& read) {
    if (read.block) return;
    IoResult<OwnedBytes> bytes = wait(read);
    read.block.emplace(read.dictionary->finish_block_read(read.block_idx, std::move(bytes)));
}

uint32_t PostingFetch::request(Read read) {
    // A search that reads keeps a few blocking threads spinning from its
    // first read to its end; one answered from memory wakes none.
    if (!burst_) burst_.emplace();
    reads_.push_back(std::make_unique<Read>(std::move(read)));
    Read& added = *reads_.back();
    // Reads keep the one-by-one order: one waits while any before it does.
    const uint64_t bytes = length_of(added.range);
    if (added.segment <= current_ || (deferred_.empty() && ahead_reads_ < kMaxAheadReads &&
                                      bytes <= ahead_limit_ - std::min(ahead_limit_, ahead_bytes_))) {
        start(added);
    } else {
        deferred_.push_back(&added);
    }
    return static_cast<uint32_t>(reads_.size() - 1);
}

void PostingFetch::start(Read& read) {
    if (read.started) return;
    read.started = true;
    if (read.segment > current_) {
        read.ahead = true;
        ahead_bytes_ += length_of(read.range);
        ++ahead_reads_;
        segments_[read.segment].ahead_bytes += length_of(read.range);
        ++segments_[read.segment].ahead_reads;
    }
    read.pending = read.dictionary != nullptr ? read.dictionary->start_block_read(read.block_idx)
                                              : read.postings->start_read(read.range);
}

void PostingFetch::settle(Read& read) {
    if (!read.ahead) return;
    read.ahead = false;
    // Reads of a segment that is now being scored stopped counting when it
    // was taken.
    if (read.segment <= current_) return;
    ahead_bytes_ -= length_of(read.range);
    --ahead_reads_;
    segments_[read.segment].ahead_bytes -= length_of(read.range);
    --segments_[read.segment].ahead_reads;
}

IoResult<OwnedBytes> PostingFetch::wait(Read& read) {
    if (!read.started) {
        // Needed now, whatever the bound says.
        unqueue(read);
        start(read);
    }
    IoResult<OwnedBytes> bytes = read.pending->wait();
    read.pending.reset();
    settle(read);
    pump();
    return bytes;
}

void PostingFetch::pump() {
    while (!deferred_.empty()) {
        Read& read = *deferred_.front();
        const uint64_t bytes = length_of(read.range);
        if (read.segment > current_ &&
            (ahead_reads_ >= kMaxAheadReads || bytes > ahead_limit_ - std::min(ahead_limit_, ahead_bytes_)))
            return;
        deferred_.pop_front();
        start(read);
    }
}

void PostingFetch::unqueue(Read& read) {
    auto it = std::find(deferred_.begin(), deferred_.end(), &read);
    if (it != deferred_.end()) deferred_.erase(it);
}

void PostingFetch::release(size_t s) {
    if (s >= segments_.size() || segments_[s].released) return;
    segments_[s].released = true;
    for (auto& read : reads_) {
        if (read == nullptr || read->segment != s) continue;
        if (!read->started) unqueue(*read);
        settle(*read);
        read.reset();  // waits for a read still running
    }
}

SegmentPostings PostingFetch::take(size_t s) {
    for (size_t earlier = current_; earlier < s; ++earlier) release(earlier);
    current_ = std::max(current_, s);
    if (s < segments_.size()) {
        ahead_bytes_ -= segments_[s].ahead_bytes;
        ahead_reads_ -= segments_[s].ahead_reads;
        segments_[s].ahead_bytes = 0;
        segments_[s].ahead_reads = 0;
    }
    pump();
    end_burst_when_read();
    return SegmentPostings(this, s);
}

void PostingFetch::end_burst_when_read() {
    // Threads spinning through a search's scoring, once its reads are over,
    // would only take CPU time from it.
    if (!burst_ || !deferred_.empty()) return;
    for (const auto& read : reads_) {
        if (read != nullptr && read->pending != nullptr && !read->pending->ready()) return;
    }
    burst_.reset();
}

bool PostingFetch::holds(size_t s) const { return s < segments_.size() && !segments_[s].released; }

PostingsAnswer PostingFetch::answer(size_t s, size_t index) {
    using structures::posting::BlockPostingList;
    Lookup& found = lookup(s, index);
    switch (found.state) {
        case Lookup::State::kAbsent: return std::optional<BlockPostingList>();
        case Lookup::State::kFound: {
            QUENDA_TRY_ASSIGN(auto at, segments_[s].reader->postings_at(*found.info));
            return std::optional(std::get<BlockPostingList>(std::move(at)));  // inline: a list
        }
        case Lookup::State::kFailed: return err(errors_[found.error]);
        case Lookup::State::kPosting: {
            std::unique_ptr<Read>& read = reads_[found.read];
            IoResult<OwnedBytes> bytes = wait(*read);
            read.reset();
            QUENDA_TRY_ASSIGN(auto list, AsyncSegmentReader::parse_postings(std::move(bytes)));
            return std::optional(std::move(list));
        }
        case Lookup::State::kBlock: break;  // every block was loaded when the fetch was made
    }
    return reader_answer(s, index);
}

PostingsAnswer PostingFetch::reader_answer(size_t s, size_t index) {
    return segments_[s].reader->get_postings(plan_[index].field, bytes_of(plan_[index].term));
}

}  // namespace quenda::segment
