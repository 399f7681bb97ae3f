/*
 * Decodes a term's dictionary value from a byte reader and expands inline postings into document
 * ids and term frequencies. read dispatches on the leading tag byte to either the inline or the
 * external layout and fails on any other tag. decode_inline walks the inline bytes as vint pairs.
 */
#include "structures/term_info.h"

#include <algorithm>
#include <span>
#include <string>

namespace quenda::structures::sstable {
namespace {

constexpr uint8_t kInlineTag = 0xFF;
constexpr uint8_t kExternalTag = 0x00;

}  // namespace

IoResult<TermInfo> TermInfo::read(ByteReader& reader) {
    QUENDA_TRY_ASSIGN(uint8_t tag, reader.read_u8());
    if (tag == kInlineTag) {
        Inline value;
        QUENDA_TRY_ASSIGN(value.doc_count, reader.read_u8());
        QUENDA_TRY_ASSIGN(value.data_len, reader.read_u8());
        // Rejecting lengths above 16 keeps the copy below within the fixed 16-byte array.
        if (value.data_len > kInlineCapacity) {
            return err(IoError::owned(IoErrorKind::InvalidData,
                                      "Invalid inline data length: " + std::to_string(value.data_len)));
        }
        QUENDA_TRY_ASSIGN(auto bytes, reader.read_bytes(value.data_len));
        // Bytes past data_len keep their zero initializer, so two values read from equal bytes
        // compare equal.
        std::copy(bytes.begin(), bytes.end(), value.data.begin());
        return TermInfo(value);
    }
    if (tag == kExternalTag) {
        External value;
        QUENDA_TRY_ASSIGN(uint64_t leading, reader.read_vint());
        QUENDA_TRY_ASSIGN(value.posting_offset, reader.read_vint());
        QUENDA_TRY_ASSIGN(uint64_t len, reader.read_vint());
        value.leading_value = static_cast<uint32_t>(leading);
        value.posting_len = static_cast<uint32_t>(len);
        return TermInfo(value);
    }
    return err(IoError::owned(IoErrorKind::InvalidData, "Invalid TermInfo tag: " + std::to_string(tag)));
}

std::optional<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> TermInfo::decode_inline() const {
    const Inline* value = inline_postings();
    if (value == nullptr) return std::nullopt;
    // Clamped again because an Inline value can be built directly rather than only through read.
    size_t len = std::min<size_t>(value->data_len, kInlineCapacity);
    ByteReader reader(std::span<const uint8_t>(value->data).first(len));
    std::vector<uint32_t> docs;
    std::vector<uint32_t> tfs;
    // Each pair takes at least two bytes, so the reservation is capped at len / 2. For example,
    // doc_count 200 with data_len 6 reserves 3.
    docs.reserve(std::min<size_t>(value->doc_count, len / 2));
    tfs.reserve(docs.capacity());
    uint32_t doc = 0;
    // If any vint runs short or is too long, the whole decode is absent rather than a partial
    // list.
    for (unsigned i = 0; i < value->doc_count; ++i) {
        auto delta = reader.read_vint();
        if (!delta) return std::nullopt;
        auto tf = reader.read_vint();
        if (!tf) return std::nullopt;
        // Document ids are the running sum of the deltas: deltas 3, 2 and 5 give ids 3, 5 and 10.
        doc += static_cast<uint32_t>(*delta);
        docs.push_back(doc);
        tfs.push_back(static_cast<uint32_t>(*tf));
    }
    return std::pair{std::move(docs), std::move(tfs)};
}

}  // namespace quenda::structures::sstable
