// TokenizerRegistry: every tokenizer of the system under its names. Copies
// share one map, which sits behind a reader-writer lock.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "locks/mutex.h"
#include "locks/thread_annotations.h"
#include "tokenizer/tokenizer.h"

namespace quenda::tokenizer {

class TokenizerRegistry {
public:
    // A registry holding the 50 built-in names.
    TokenizerRegistry();

    // Stores the tokenizer under the name (exact, case-sensitive). A name
    // already present keeps its place and stored text and gets the new
    // tokenizer; the old one is destroyed.
    template <std::derived_from<TokenizerClone> T>
    void register_tokenizer(std::string_view name, T tokenizer) {
        insert(name, std::make_unique<T>(std::move(tokenizer)));
    }

    // The number of names.
    size_t size() const;
    // The names in the order they were first registered.
    std::vector<std::string> names() const;
    // A copy of the tokenizer under the name, or null when the name is absent.
    std::unique_ptr<TokenizerClone> get(std::string_view name) const;

private:
    struct Map {
        SharedMutex lock;
        // Entries in first-registration order, and each name's index.
        std::vector<std::pair<std::string, std::unique_ptr<TokenizerClone>>> entries GUARDED_BY(lock);
        std::unordered_map<std::string, size_t> index GUARDED_BY(lock);

        // Stores the tokenizer under the name; gives the one it replaces.
        std::unique_ptr<TokenizerClone> put(std::string_view name, std::unique_ptr<TokenizerClone> tokenizer)
            REQUIRES(lock);
    };

    void insert(std::string_view name, std::unique_ptr<TokenizerClone> tokenizer);

    std::shared_ptr<Map> tokenizers_;
};

}  // namespace quenda::tokenizer
