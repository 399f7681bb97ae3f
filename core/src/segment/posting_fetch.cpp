#include "segment/posting_fetch.h"

#include <algorithm>
#include <utility>

namespace quenda::segment {
namespace {

// Reads started and not yet waited for, beyond those of the segment being
// scored: enough to keep the pool's threads busy without queueing a large
// query's every read in front of other callers.
constexpr size_t kMaxAheadReads = 64;

uint64_t length_of(const WideRange& range) { return static_cast<uint64_t>(range.end - range.start); }

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

PostingsAnswer FetchedPostings::get_postings(dsl::Field field, std::span<const uint8_t> term) {
    const std::vector<PostingLookup>& plan = fetch_->plan_;
    if (fetch_->holds(segment_)) {
        // From the lookup after the last one taken: a scorer that asks in
        // plan order finds each at once.
        for (size_t n = 0; n < plan.size(); ++n) {
            const size_t i = (next_ + n) % plan.size();
            if (plan[i].field != field || !std::ranges::equal(term, bytes_of(plan[i].term))) continue;
            if (fetch_->slot(segment_, i).taken) continue;
            next_ = i + 1;
            return fetch_->answer(segment_, i);
        }
    }
    return reader().get_postings(field, term);
}

PostingFetch::PostingFetch(std::span<const std::shared_ptr<const AsyncSegmentReader>> readers,
                           std::vector<PostingLookup> plan, uint64_t ahead_bytes)
    : plan_(std::move(plan)), ahead_limit_(ahead_bytes) {
    segments_.resize(readers.size());
    for (size_t s = 0; s < segments_.size(); ++s) segments_[s].reader = readers[s].get();
    if (plan_.empty()) return;
    // The first step of every lookup, in the one-by-one order; reads are
    // handed over as they are found needed.
    slots_.reserve(segments_.size() * plan_.size());
    for (size_t s = 0; s < segments_.size(); ++s) {
        for (const PostingLookup& planned : plan_) {
            const AsyncSegmentReader& reader = *segments_[s].reader;
            slots_.push_back(Slot{
                TermLookup(*reader.term_dict, reader.postings.file_size(), planned.field, bytes_of(planned.term))});
            request_for(s, slots_.back());
        }
    }
    if (reads_.empty()) return;
    // Then, in the same order, the read blocks: decompressed and searched
    // here, their posting reads handed over.
    for (size_t s = 0; s < segments_.size(); ++s) {
        for (size_t i = 0; i < plan_.size(); ++i) {
            Slot& waiting = slot(s, i);
            if (waiting.lookup.waits() != TermLookup::Waits::kBlock) continue;
            Read& read = *reads_[waiting.read];
            load_block(read);
            waiting.lookup.take_block(*read.block);
            request_for(s, waiting);
        }
    }
}

PostingFetch::~PostingFetch() {
    deferred_.clear();
    reads_.clear();  // each waits for its read, if one is still running
}

void PostingFetch::request_for(size_t s, Slot& slot) {
    switch (slot.lookup.waits()) {
        case TermLookup::Waits::kNothing: return;
        case TermLookup::Waits::kBlock: slot.read = block_read(s, slot.lookup.block()); return;
        case TermLookup::Waits::kPostings: {
            Read read;
            read.segment = s;
            read.postings = &segments_[s].reader->postings;
            read.range = slot.lookup.postings_range();
            slot.read = request(std::move(read));
            return;
        }
    }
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

FetchedPostings PostingFetch::take(size_t s) {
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
    return FetchedPostings(this, *segments_[s].reader, s);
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
    Slot& taken = slot(s, index);
    taken.taken = true;
    switch (taken.lookup.waits()) {
        case TermLookup::Waits::kNothing: return taken.lookup.answer();
        case TermLookup::Waits::kPostings: {
            std::unique_ptr<Read>& read = reads_[taken.read];
            IoResult<OwnedBytes> bytes = wait(*read);
            read.reset();
            return TermLookup::finish(std::move(bytes));
        }
        case TermLookup::Waits::kBlock: break;  // every block was loaded when the fetch was made
    }
    return segments_[s].reader->get_postings(plan_[index].field, bytes_of(plan_[index].term));
}

}  // namespace quenda::segment
