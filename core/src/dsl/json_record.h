// Records: a JSON object keyed by field name, or a JSON array holding the
// fields by position in declaration order.
//
// Object shape: members in any order; unknown members are skipped with their
// values; a repeated known key fails as soon as it is read; at the end the
// first required key missing, in declaration order, fails. Array shape: the
// array may end once the required positions are filled; an extra element
// fails. Fields left unread keep the defaults of the record's initialisers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "dsl/json_messages.h"
#include "dsl/json_read.h"

namespace quenda::dsl::json {

template <class R>
struct RecordLayout {
    std::string_view expected;               // what a wrong type names, "struct Schema"
    std::string_view length_text;            // what a short array names, "struct Schema with 4 elements"
    std::span<const std::string_view> keys;  // declaration order; at most 32
    uint32_t required_keys;                  // bit i: keys[i] must occur in the object shape
    size_t required_elements;                // the array shape holds at least this many
    bool object_shape;                       // false for tuples, which are arrays only
    // Reads field `index` from the value whose first event is `first`.
    bool (*read_field)(Reader& reader, const Event& first, R& out, size_t index);
};

template <class R>
class RecordFrame final : public Frame {
public:
    RecordFrame(const RecordLayout<R>& layout, R& out, bool object) : layout_(layout), out_(out), object_(object) {}

    bool on_event(Reader& reader, const Event& event) override {
        return object_ ? on_member(reader, event) : on_element(reader, event);
    }

    Expecting expecting() const override {
        return !object_ && count_ == layout_.keys.size() ? Expecting::ArrayEnd : Expecting::Anything;
    }

private:
    static constexpr size_t kUnknown = SIZE_MAX;

    bool on_member(Reader& reader, const Event& event) {
        if (awaiting_value_) {
            awaiting_value_ = false;
            return layout_.read_field(reader, event, out_, field_);
        }
        if (event.kind == EventKind::Key) {
            field_ = index_of(event.text);
            if (field_ == kUnknown) {
                reader.skip_next();
                return true;
            }
            const uint32_t bit = uint32_t{1} << field_;
            if (seen_ & bit) return reader.fail(JsonErrorKind::DuplicateField, duplicate_field(layout_.keys[field_]));
            seen_ |= bit;
            awaiting_value_ = true;
            return true;
        }
        // The closing brace.
        for (size_t i = 0; i < layout_.keys.size(); ++i) {
            const uint32_t bit = uint32_t{1} << i;
            if ((layout_.required_keys & bit) && !(seen_ & bit))
                return reader.fail(JsonErrorKind::MissingField, missing_field(layout_.keys[i]));
        }
        reader.finish();
        return true;
    }

    bool on_element(Reader& reader, const Event& event) {
        if (event.kind == EventKind::EndArray) {
            if (count_ < layout_.required_elements)
                return reader.fail(JsonErrorKind::InvalidLength, invalid_length(count_, layout_.length_text));
            reader.finish();
            return true;
        }
        if (count_ == layout_.keys.size()) return reader.fail_unclosed();
        return layout_.read_field(reader, event, out_, count_++);
    }

    size_t index_of(std::string_view key) const {
        for (size_t i = 0; i < layout_.keys.size(); ++i) {
            if (layout_.keys[i] == key) return i;
        }
        return kUnknown;
    }

    const RecordLayout<R>& layout_;
    R& out_;
    const bool object_;
    uint32_t seen_ = 0;
    bool awaiting_value_ = false;
    size_t field_ = kUnknown;
    size_t count_ = 0;
};

// Reads a record of either shape, or fails naming `layout.expected`.
template <class R>
bool read_record(Reader& reader, const Event& first, R& out, const RecordLayout<R>& layout) {
    const bool object = first.kind == EventKind::StartObject && layout.object_shape;
    if (!object && first.kind != EventKind::StartArray) return fail_invalid_type(reader, first, layout.expected);
    reader.push(std::make_unique<RecordFrame<R>>(layout, out, object));
    return true;
}

}  // namespace quenda::dsl::json
