#include "segment/posting_fetch.h"

#include <algorithm>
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

}  // namespace

PostingsAnswer SegmentPostings::next(const AsyncSegmentReader& reader, dsl::Field field,
                                     std::span<const uint8_t> term) {
    if (!off_plan_ && next_ < fetch_->plan_.size() && fetch_->holds(segment_)) {
        const PostingLookup& planned = fetch_->plan_[next_];
        if (planned.field == field && std::equal(term.begin(), term.end(), planned.term.begin(), planned.term.end()))
            return fetch_->answer(segment_, next_++);
    }
    off_plan_ = true;
    return reader.get_postings(field, term);
}

PostingFetch::PostingFetch(std::span<const std::shared_ptr<const AsyncSegmentReader>> readers,
                           std::vector<PostingLookup> plan, uint64_t ahead_bytes)
    : plan_(std::move(plan)), ahead_limit_(ahead_bytes), segments_(readers.size()) {
    if (plan_.empty() || segments_.empty()) return;
    // The in-memory part of every lookup, in the one-by-one order; block
    // reads are handed over as they are found missing.
    for (size_t s = 0; s < segments_.size(); ++s) {
        Segment& segment = segments_[s];
        segment.reader = readers[s].get();
        segment.lookups.resize(plan_.size());
        for (size_t i = 0; i < plan_.size(); ++i) begin_lookup(s, segment.lookups[i], plan_[i]);
    }
    // Then, in the same order, the read blocks: decompressed and searched
    // here, their posting reads handed over.
    for (size_t s = 0; s < segments_.size(); ++s) {
        for (Lookup& lookup : segments_[s].lookups) {
            if (lookup.block == nullptr) continue;
            load_block(*lookup.block);
            finish_lookup(s, lookup, *lookup.block->loaded);
        }
    }
}

PostingFetch::~PostingFetch() {
    deferred_.clear();
    for (size_t s = 0; s < segments_.size(); ++s) release(s);
}

void PostingFetch::begin_lookup(size_t s, Lookup& lookup, const PostingLookup& planned) {
    const AsyncSegmentReader& reader = *segments_[s].reader;
    const auto term = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(planned.term.data()),
                                               planned.term.size());
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings field=%u term_len=%zu", planned.field, term.size());
    lookup.key = term_key(planned.field, term);
    const auto& dictionary = *reader.term_dict;
    const std::optional<size_t> block_idx = dictionary.locate(lookup.key);
    if (!block_idx) {
        finish_lookup(s, lookup, std::shared_ptr<const structures::sstable::TermBlock>());
        return;
    }
    if (auto cached = dictionary.cached_block(*block_idx)) {
        finish_lookup(s, lookup, std::move(cached));
        return;
    }
    auto [it, added] = segments_[s].blocks.try_emplace(*block_idx);
    if (added) {
        Read read;
        read.segment = s;
        read.blocks = &dictionary;
        read.block_idx = *block_idx;
        const auto& entry = dictionary.block_index[*block_idx];
        read.range = WideRange::at(entry.offset, entry.length);
        it->second.read = request(std::move(read));
    }
    lookup.block = &it->second;
}

// `block` is null when the dictionary's indexes already tell the key is absent.
void PostingFetch::finish_lookup(size_t s, Lookup& lookup,
                                 IoResult<std::shared_ptr<const structures::sstable::TermBlock>> block) {
    using structures::posting::BlockPostingList;
    const AsyncSegmentReader& reader = *segments_[s].reader;
    lookup.block = nullptr;
    const Bytes key = std::move(lookup.key);
    if (!block) {
        lookup.answer.emplace(err(std::move(block).error()));
        return;
    }
    std::optional<structures::sstable::TermInfo> info;
    if (*block != nullptr) {
        auto found = (*block)->search(key);
        if (!found) {
            lookup.answer.emplace(err(std::move(found).error()));
            return;
        }
        info = std::move(*found);
    }
    if (!info) {
        QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings term not found");
        lookup.answer.emplace(std::optional<BlockPostingList>());
        return;
    }
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings found term_info");
    auto at = reader.postings_at(*info);
    if (!at) {
        lookup.answer.emplace(err(std::move(at).error()));
        return;
    }
    if (auto* list = std::get_if<BlockPostingList>(&*at)) {
        lookup.answer.emplace(std::optional(std::move(*list)));
        return;
    }
    Read read;
    read.segment = s;
    read.postings = &reader.postings;
    read.range = std::get<WideRange>(*at);
    lookup.read = request(std::move(read));
}

void PostingFetch::load_block(Block& block) {
    if (block.loaded) return;
    Read& read = *block.read;
    IoResult<OwnedBytes> bytes = wait(read);
    block.loaded.emplace(read.blocks->finish_block_read(read.block_idx, std::move(bytes)));
    block.read.reset();
}

std::unique_ptr<PostingFetch::Read> PostingFetch::request(Read read) {
    // A search that reads keeps a few blocking threads spinning from its
    // first read to its end; one answered from memory wakes none.
    if (!burst_) burst_.emplace();
    auto owned = std::make_unique<Read>(std::move(read));
    // Reads keep the one-by-one order: one waits while any before it does.
    if (owned->segment <= current_ || deferred_.empty()) {
        const uint64_t bytes = length_of(owned->range);
        if (owned->segment <= current_ ||
            (ahead_reads_ < kMaxAheadReads && bytes <= ahead_limit_ - std::min(ahead_limit_, ahead_bytes_))) {
            start(*owned);
            return owned;
        }
    }
    deferred_.push_back(owned.get());
    return owned;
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
    read.pending = read.blocks != nullptr ? read.blocks->start_block_read(read.block_idx)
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

void PostingFetch::drop(std::unique_ptr<Read>& read) {
    if (read == nullptr) return;
    if (!read->started) unqueue(*read);
    settle(*read);
    read.reset();  // waits for a read still running
}

void PostingFetch::release(size_t s) {
    Segment& segment = segments_[s];
    for (Lookup& lookup : segment.lookups) drop(lookup.read);
    for (auto& [index, block] : segment.blocks) drop(block.read);
    segment.lookups.clear();
    segment.blocks.clear();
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
    return SegmentPostings(this, s);
}

bool PostingFetch::holds(size_t s) const { return s < segments_.size() && !segments_[s].lookups.empty(); }

PostingsAnswer PostingFetch::answer(size_t s, size_t index) {
    Lookup& lookup = segments_[s].lookups[index];
    if (lookup.read != nullptr) {
        IoResult<OwnedBytes> bytes = wait(*lookup.read);
        lookup.read.reset();
        auto list = AsyncSegmentReader::parse_postings(std::move(bytes));
        if (!list) return err(std::move(list).error());
        return std::optional(std::move(*list));
    }
    PostingsAnswer answer = std::move(*lookup.answer);
    lookup.answer.reset();
    return answer;
}

}  // namespace quenda::segment
