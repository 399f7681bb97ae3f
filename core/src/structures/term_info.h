// A term's value in the dictionary: its postings inline (at most 16 bytes) or
// the range of its posting list in ".post".
//
//   tag 0xFF  Inline    u8 doc_count | u8 data_len (<= 16) | data_len bytes:
//                       doc_count pairs (vint delta, vint tf); the document id
//                       is the running sum of the deltas from 0
//   tag 0x00  External  vint leading_value | vint posting_offset | vint posting_len
//   other               "Invalid TermInfo tag: {}"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "directories/byte_reader.h"
#include "error/io_error.h"

namespace quenda::structures::sstable {

inline constexpr size_t kInlineCapacity = 16;

class TermInfo {
public:
    struct Inline {
        uint8_t doc_count = 0;
        uint8_t data_len = 0;                         // at most kInlineCapacity
        std::array<uint8_t, kInlineCapacity> data{};  // bytes past data_len are zero

        friend bool operator==(const Inline&, const Inline&) = default;
    };
    struct External {
        uint32_t leading_value = 0;  // kept, never read
        uint64_t posting_offset = 0;
        uint32_t posting_len = 0;

        friend bool operator==(const External&, const External&) = default;
    };

    TermInfo(Inline value) : value_(value) {}
    TermInfo(External value) : value_(value) {}

    // One value from the front of `reader`. Bytes cut short fail with "failed
    // to fill whole buffer", an unknown tag with InvalidData "Invalid TermInfo
    // tag: {}", an inline length above 16 with InvalidData "Invalid inline
    // data length: {}".
    static IoResult<TermInfo> read(ByteReader& reader);

    const Inline* inline_postings() const noexcept { return std::get_if<Inline>(&value_); }
    const External* external() const noexcept { return std::get_if<External>(&value_); }

    // The inline postings as (document ids, term frequencies) of equal length;
    // absent for an External value and for inline data that does not decode.
    std::optional<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> decode_inline() const;

    friend bool operator==(const TermInfo&, const TermInfo&) = default;

private:
    std::variant<Inline, External> value_;
};

}  // namespace quenda::structures::sstable
