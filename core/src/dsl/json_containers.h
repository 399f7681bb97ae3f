// Sequences, string-keyed maps and optional values for the typed reader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "dsl/json_read.h"

namespace quenda::dsl::json {

// A JSON array, one element per T, in order.
template <class T>
class SequenceFrame final : public Frame {
public:
    explicit SequenceFrame(std::vector<T>& out) : out_(out) {}

    bool on_event(Reader& reader, const Event& event) override {
        if (event.kind == EventKind::EndArray) {
            reader.finish();
            return true;
        }
        // The element is filled in place; no other element is added until
        // it is complete.
        out_.emplace_back();
        return read_value(reader, event, out_.back());
    }

private:
    std::vector<T>& out_;
};

template <class T>
struct JsonRead<std::vector<T>> {
    static bool read(Reader& reader, const Event& first, std::vector<T>& out) {
        if (first.kind != EventKind::StartArray) return fail_invalid_type(reader, first, "a sequence");
        reader.push(std::make_unique<SequenceFrame<T>>(out));
        return true;
    }
};

// A JSON object from names to values; a later member replaces an earlier one
// of the same name.
template <class Map>
class MapFrame final : public Frame {
public:
    explicit MapFrame(Map& out) : out_(out) {}

    bool on_event(Reader& reader, const Event& event) override {
        if (event.kind == EventKind::EndObject) {
            reader.finish();
            return true;
        }
        if (event.kind == EventKind::Key) {
            key_.assign(event.text);
            return true;
        }
        typename Map::mapped_type value{};
        if (!read_value(reader, event, value)) return false;
        out_.insert_or_assign(key_, std::move(value));
        return true;
    }

private:
    Map& out_;
    std::string key_;
};

template <class V, class Hash, class Eq>
struct JsonRead<std::unordered_map<std::string, V, Hash, Eq>> {
    using Map = std::unordered_map<std::string, V, Hash, Eq>;
    // Values are read into a temporary, which a frame must not outlive.
    static_assert(std::is_arithmetic_v<V>, "map values must be scalars");
    static bool read(Reader& reader, const Event& first, Map& out) {
        if (first.kind != EventKind::StartObject) return fail_invalid_type(reader, first, "a map");
        reader.push(std::make_unique<MapFrame<Map>>(out));
        return true;
    }
};

// null for absent, else a T.
template <class T>
struct JsonRead<std::optional<T>> {
    static bool read(Reader& reader, const Event& first, std::optional<T>& out) {
        if (first.kind == EventKind::Null) {
            out.reset();
            return true;
        }
        return read_value(reader, first, out.emplace());
    }
};

}  // namespace quenda::dsl::json
