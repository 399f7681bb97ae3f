// A log sink that keeps every line it is given, for tests of what is logged.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace quenda::testing {

class CapturingSink final : public log::Sink {
public:
    struct Line {
        log::Level level;
        std::string target;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };

    void write(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(target), std::string(message)});
    }

    std::vector<Line> taken() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace quenda::testing
