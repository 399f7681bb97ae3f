// WandData: precomputed per-term statistics a term query may carry. Nothing in
// this system builds one; when present, its inverse document frequencies
// (keyed "field:term") and average field length replace the segment's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenda::wand {

struct WandTermEntry {
    float idf = 0.0f;
};

struct WandData {
    std::unordered_map<std::string, WandTermEntry> terms;
    float avg_field_len = 0.0f;

    // The idf stored under "{field}:{term}", if any.
    std::optional<float> get_idf(std::string_view field, std::string_view term) const {
        if (terms.empty()) return std::nullopt;
        std::string key;
        key.reserve(field.size() + 1 + term.size());
        key.append(field).append(":").append(term);
        auto it = terms.find(key);
        if (it == terms.end()) return std::nullopt;
        return it->second.idf;
    }
};

}  // namespace quenda::wand
