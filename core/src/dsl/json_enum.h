// Enumerations: a JSON string holding a variant's name, or an object with that
// name as its only member and null as its value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "dsl/json_messages.h"
#include "dsl/json_read.h"

namespace quenda::dsl::json {

// Specialised per enumeration E, whose variants are numbered from 0 in
// declaration order: `static constexpr std::array<std::string_view, N> names`.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires {
    EnumNames<E>::names;
};

// The variant called `name` (exact, case-sensitive), or a recorded failure.
template <NamedEnum E>
std::optional<E> variant_named(Reader& reader, std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    reader.fail(JsonErrorKind::UnknownVariant, unknown_variant(name, std::span(names)));
    return std::nullopt;
}

// The object shape: one member, the variant's name, whose value is null.
template <NamedEnum E>
class EnumFrame final : public Frame {
public:
    explicit EnumFrame(E& out) : out_(out) {}

    bool on_event(Reader& reader, const Event& event) override {
        switch (state_) {
            case State::Name: {
                if (event.kind != EventKind::Key) return reader.fail(JsonErrorKind::ExpectedValue, "expected value");
                const auto variant = variant_named<E>(reader, event.text);
                if (!variant) return false;
                out_ = *variant;
                state_ = State::Value;
                return true;
            }
            case State::Value:
                state_ = State::End;
                if (event.kind != EventKind::Null) return fail_invalid_type(reader, event, "null");
                return true;
            case State::End:
                if (event.kind != EventKind::EndObject) return reader.fail_unclosed();
                reader.finish();
                return true;
        }
        return false;
    }

    Expecting expecting() const override {
        switch (state_) {
            case State::Name: return Expecting::VariantName;
            case State::Value: return Expecting::Anything;
            case State::End: return Expecting::ObjectEnd;
        }
        return Expecting::Anything;
    }

private:
    enum class State : uint8_t { Name, Value, End };
    E& out_;
    State state_ = State::Name;
};

template <NamedEnum E>
struct JsonRead<E> {
    static bool read(Reader& reader, const Event& first, E& out) {
        if (first.kind == EventKind::String) {
            const auto variant = variant_named<E>(reader, first.text);
            if (!variant) return false;
            out = *variant;
            return true;
        }
        if (first.kind != EventKind::StartObject) return reader.fail(JsonErrorKind::ExpectedValue, "expected value");
        reader.push(std::make_unique<EnumFrame<E>>(out));
        return true;
    }
};

}  // namespace quenda::dsl::json
