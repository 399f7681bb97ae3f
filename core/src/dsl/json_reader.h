// The push-driven typed JSON reader. The parser hands over one event per JSON
// token; a stack of frames, one per open array or object being read into a
// typed record, consumes them. Nothing is built but the records themselves;
// values under keys nobody reads are stepped over by depth alone, and are only
// held to the grammar: a skipped number is not checked against the float range
// nor a skipped string for escaped surrogates without their pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsl/json_error.h"
#include "dsl/json_event.h"
#include "dsl/json_number.h"
#include "error/result.h"

namespace quenda::dsl::json {

class Reader;

// What a frame takes next, where that decides how a fault there reads.
enum class Expecting : uint8_t {
    Anything,     // whatever its container may hold
    VariantName,  // the member name of an enumeration object: a value there is a wrong type
    ObjectEnd,    // only the closing brace: the enumeration object has its one member
    ArrayEnd,     // only the closing bracket: every position of the record is filled
};

// One open array or object being read into a typed destination.
class Frame {
public:
    virtual ~Frame() = default;
    // The next event inside this frame's container, its closing event included;
    // false stops reading after the frame called Reader::fail.
    virtual bool on_event(Reader& reader, const Event& event) = 0;
    virtual Expecting expecting() const { return Expecting::Anything; }
};

// Hands the first event of the top-level value to its reader.
using RootRead = std::function<bool(Reader&, const Event&)>;

class Reader {
public:
    // `input` is the text as written, for describing faults.
    Reader(RootRead root, std::span<const uint8_t> input) : root_(std::move(root)), input_(input) {}

    // Opens a frame for the container whose opening event is being handled.
    void push(std::unique_ptr<Frame> frame) { stack_.push_back(std::move(frame)); }
    // Closes the top frame once the event being handled has been taken.
    void finish() { finished_ = true; }
    // Steps over the next value: none of its events reaches a frame.
    void skip_next() { skip_next_ = true; }
    // Whether the event being read belongs to a value that is stepped over.
    bool skipping() const { return skip_next_ || skip_depth_ > 0; }
    // Records a failure at the current position; always false.
    bool fail(JsonErrorKind kind, std::string message);
    // Records the failure for a value that stands where the top frame takes
    // only its closing bracket; always false.
    bool fail_unclosed();

    // Routes one event to the frame it belongs to.
    bool deliver(const Event& event);

    // Bytes consumed when the event being handled was read.
    void set_position(size_t consumed) {
        previous_position_ = position_;
        position_ = consumed;
    }
    // Bytes consumed when the last event was read.
    size_t position() const { return position_; }
    // What the open frame takes next.
    Expecting expecting() const {
        return stack_.empty() || skipping() ? Expecting::Anything : stack_.back()->expecting();
    }

    struct Failure {
        JsonErrorKind kind;
        std::string message;
        size_t position;
    };
    const std::optional<Failure>& failure() const { return failure_; }

private:
    RootRead root_;
    std::span<const uint8_t> input_;
    std::vector<std::unique_ptr<Frame>> stack_;
    bool skip_next_ = false;
    size_t skip_depth_ = 0;  // open containers of the value stepped over
    bool finished_ = false;
    size_t position_ = 0;
    size_t previous_position_ = 0;  // before the event being handled
    std::optional<Failure> failure_;
};

// Reads `bytes` as exactly one JSON value surrounded by whitespace. `reset`
// clears the destination before the input is read a second time (see
// input_patch.h).
Result<void, JsonError> parse(std::span<const uint8_t> bytes, const RootRead& root, const std::function<void()>& reset);

}  // namespace quenda::dsl::json
