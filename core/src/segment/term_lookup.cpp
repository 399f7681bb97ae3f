/*
 * Carries one posting lookup through its states. The constructor builds the field-prefixed key,
 * then either settles the answer at once or parks in BlockWait with an owned copy of the key.
 * take_block searches the awaited block, and take_value turns any search result into Absent, an
 * inline TermInfo, a checked range of the postings file, or a kept error. Callers read waits() to
 * learn what to supply next. They call answer() only once nothing is awaited, or finish() with the
 * bytes of postings_range().
 */
#include "segment/term_lookup.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "directories/byte_reader.h"
#include "log/log.h"

namespace quenda::segment {
namespace {

constexpr const char* kLogTarget = "quenda_core::segment::reader";

using structures::posting::BlockPostingList;
using structures::sstable::TermInfo;

// The dictionary key of `term` in `field`: the field id as 4 little-endian
// bytes, then the term's bytes. `key` holds exactly 4 + term.size() bytes.
void write_key(dsl::Field field, std::span<const uint8_t> term, std::span<uint8_t> key) {
    // Little-endian field id: field 258 gives the bytes 2, 1, 0, 0.
    for (size_t i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(field >> (8 * i));
    std::copy(term.begin(), term.end(), key.begin() + 4);
}

}  // namespace

TermLookup::TermLookup(const structures::sstable::AsyncSSTableReader& dictionary, uint64_t postings_size,
                       dsl::Field field, std::span<const uint8_t> term)
    : postings_size_(postings_size) {
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings field=%u term_len=%zu", field, term.size());
    // The key on the stack when it fits, as it nearly always does; kept only
    // by a lookup that waits for its block.
    std::array<uint8_t, 64> local;
    Bytes heap;
    std::span<uint8_t> key;
    // A term of up to 60 bytes fits in the 64-byte local array after the 4-byte field id.
    if (4 + term.size() <= local.size()) {
        key = std::span(local).first(4 + term.size());
    } else {
        heap.resize(4 + term.size());
        key = heap;
    }
    write_key(field, term, key);

    const std::optional<size_t> block_idx = dictionary.locate(key);
    if (!block_idx) {
        take_value(std::optional<TermInfo>());
    } else if (auto cached = dictionary.cached_block(*block_idx)) {
        take_value(cached->search(key));
    } else {
        // A key built on the stack would not outlive the constructor, so it is copied to the heap
        // before the lookup waits.
        if (heap.empty()) heap.assign(key.begin(), key.end());
        state_ = BlockWait{*block_idx, std::move(heap)};
    }
}

TermLookup::Waits TermLookup::waits() const noexcept {
    if (std::holds_alternative<BlockWait>(state_)) return Waits::kBlock;
    if (std::holds_alternative<WideRange>(state_)) return Waits::kPostings;
    return Waits::kNothing;
}

void TermLookup::take_block(const IoResult<std::shared_ptr<const structures::sstable::TermBlock>>& block) {
    // The key is moved out first, because take_value assigns state_ and so destroys the BlockWait
    // that owns it. In any other state, std::get throws bad_variant_access.
    const Bytes key = std::move(std::get<BlockWait>(state_).key);
    if (!block) {
        take_value(err(block.error()));
    } else {
        take_value((*block)->search(key));
    }
}

void TermLookup::take_value(IoResult<std::optional<TermInfo>> value) {
    if (!value) {
        state_ = std::make_unique<const Error>(std::move(value).error());
        return;
    }
    if (!*value) {
        QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings term not found");
        state_ = Absent{};
        return;
    }
    QUENDA_DEBUG(kLogTarget, "SegmentReader::get_postings found term_info");
    const auto* external = (*value)->external();
    if (external == nullptr) {
        // Postings inline in the value: decoded when the answer is taken.
        state_ = std::move(**value);
        return;
    }
    // Compared without wrapping: offset + len may exceed 64 bits.
    if (external->posting_offset > postings_size_ ||
        external->posting_len > postings_size_ - external->posting_offset) {
        state_ = std::make_unique<const Error>(Error::index_corruption("Posting offset out of bounds"));
        return;
    }
    // With a 1000-byte postings file, offset 900 with length 100 passes. Length 101 is rejected,
    // since it exceeds 1000 - 900.
    state_ = WideRange::at(external->posting_offset, external->posting_len);
}

PostingsAnswer TermLookup::answer() const {
    // answer() is const and leaves the state in place, so repeated calls give the same result.
    if (const auto* error = std::get_if<std::unique_ptr<const Error>>(&state_)) return err(**error);
    const auto* info = std::get_if<TermInfo>(&state_);
    if (info == nullptr) return std::optional<BlockPostingList>();  // absent
    auto inline_postings = info->decode_inline();
    // Only a TermInfo with no external range reaches this state, so a failed inline decode means
    // the value holds neither.
    if (!inline_postings) return err(Error::index_corruption("TermInfo has neither inline nor external data"));
    const auto& [docs, tfs] = *inline_postings;
    std::vector<std::pair<uint32_t, uint32_t>> pairs(docs.size());
    // The decoded columns become (doc, tf) pairs, the form from_posting_list builds the list from.
    for (size_t i = 0; i < docs.size(); ++i) pairs[i] = {docs[i], tfs[i]};
    return std::optional(BlockPostingList::from_posting_list(pairs));
}

PostingsAnswer TermLookup::finish(IoResult<OwnedBytes> read) {
    // A read error passes through unchanged. Otherwise the whole range is parsed as one serialized
    // block posting list.
    QUENDA_TRY_ASSIGN(OwnedBytes bytes, std::move(read));
    ByteReader reader(bytes.as_slice());
    QUENDA_TRY_ASSIGN(BlockPostingList list, BlockPostingList::deserialize(reader));
    return std::optional(std::move(list));
}

}  // namespace quenda::segment
