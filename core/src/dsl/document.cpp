/*
 * Reads a Document from JSON: an object whose field_values member holds pairs, each a tuple of a
 * field and a value. The value is an object whose single key names the FieldValue variant and
 * whose member holds that variant's payload. The document, each pair and each sparse vector go
 * through read_record, with a RecordLayout giving the keys, the required keys and a read_field
 * called by key index. The value object has its own frame because its key decides the type of what
 * follows. A payload that opens a nested array or object pushes its own frame through read_value.
 */
#include "dsl/document.h"

#include <array>
#include <memory>

#include "dsl/json_containers.h"
#include "dsl/json_enum.h"
#include "dsl/json_record.h"

namespace quenda::dsl {
namespace {

// The variants of FieldValue by their JSON names, in the variant's order.
enum class ValueKind : uint8_t { Text, U64, I64, F64, Bytes, SparseVector };

}  // namespace

namespace json {

template <>
struct EnumNames<ValueKind> {
    // Index i of names is ValueKind i, because variant_named casts the matching index to the enum,
    // so this array, ValueKind and the FieldValue alternatives must stay in the same order. For
    // example, "f64" sits at index 3, gives ValueKind::F64, and read_payload stores a double.
    static constexpr std::array<std::string_view, 6> names{"text", "u64", "i64", "f64", "bytes", "sparse_vector"};
};

// Declared before any use, defined with the records' layouts below.
template <>
struct JsonRead<SparseVector> {
    static bool read(Reader& r, const Event& e, SparseVector& out);
};
template <>
struct JsonRead<FieldValue> {
    static bool read(Reader& r, const Event& e, FieldValue& out);
};
template <>
struct JsonRead<std::pair<Field, FieldValue>> {
    static bool read(Reader& r, const Event& e, std::pair<Field, FieldValue>& out);
};
template <>
struct JsonRead<Document> {
    static bool read(Reader& r, const Event& e, Document& out);
};

namespace {

constexpr std::array<std::string_view, 2> kSparseVectorKeys{"indices", "values"};

bool read_sparse_vector_field(Reader& r, const Event& e, SparseVector& out, size_t i) {
    return i == 0 ? read_value(r, e, out.indices) : read_value(r, e, out.values);
}

// Both keys are required: required_keys 0b11 sets one bit for each of the two keys. length_text
// words the failure for an array that is too short.
constexpr RecordLayout<SparseVector> kSparseVectorLayout{
    .expected = "struct variant FieldValue::SparseVector",
    .length_text = "struct variant FieldValue::SparseVector with 2 elements",
    .keys = kSparseVectorKeys,
    .required_keys = 0b11,
    .required_elements = 2,
    .object_shape = true,
    .read_field = read_sparse_vector_field,
};

// The payload of the variant named by the value object's key.
bool read_payload(Reader& r, const Event& e, FieldValue& out, ValueKind kind) {
    // emplace destroys whatever out held and default-constructs the chosen alternative, which
    // read_value then fills in place. A bytes or sparse_vector payload keeps writing into that
    // alternative through the frame it pushes.
    switch (kind) {
        case ValueKind::Text: return read_value(r, e, out.emplace<std::string>());
        case ValueKind::U64: return read_value(r, e, out.emplace<uint64_t>());
        case ValueKind::I64: return read_value(r, e, out.emplace<int64_t>());
        case ValueKind::F64: return read_value(r, e, out.emplace<double>());
        case ValueKind::Bytes: return read_value(r, e, out.emplace<std::vector<uint8_t>>());
        case ValueKind::SparseVector: return read_value(r, e, out.emplace<SparseVector>());
    }
    return false;
}

// A value object: exactly one member, the variant's name, then its payload.
class FieldValueFrame final : public Frame {
public:
    explicit FieldValueFrame(FieldValue& out) : out_(out) {}

    bool on_event(Reader& r, const Event& e) override {
        switch (state_) {
            case State::Name: {
                // The value object must open with a key, so an empty {} arrives here as EndObject
                // and fails.
                if (e.kind != EventKind::Key) return r.fail(JsonErrorKind::ExpectedValue, "expected value");
                const auto kind = variant_named<ValueKind>(r, e.text);
                if (!kind) return false;
                kind_ = *kind;
                state_ = State::Payload;
                return true;
            }
            // The state moves to End before the payload is read, because reading it may push a
            // frame for a nested array or object. The next event this frame receives must then be
            // checked as the closing brace, not read as a second payload.
            case State::Payload: state_ = State::End; return read_payload(r, e, out_, kind_);
            case State::End:
                // A second member, as in {"u64": 1, "i64": 2}, arrives here as a Key and fails as
                // unclosed.
                if (e.kind != EventKind::EndObject) return r.fail_unclosed();
                r.finish();
                return true;
        }
        return false;
    }

    Expecting expecting() const override {
        switch (state_) {
            case State::Name: return Expecting::VariantName;
            case State::Payload: return Expecting::Anything;
            case State::End: return Expecting::ObjectEnd;
        }
        return Expecting::Anything;
    }

private:
    enum class State : uint8_t { Name, Payload, End };
    FieldValue& out_;
    State state_ = State::Name;
    ValueKind kind_ = ValueKind::Text;
};

constexpr std::array<std::string_view, 2> kPairKeys{"field", "value"};

bool read_pair_field(Reader& r, const Event& e, std::pair<Field, FieldValue>& out, size_t i) {
    return i == 0 ? read_value(r, e, out.first) : read_value(r, e, out.second);
}

// A pair is a tuple of size 2, [field, value], and no key is required. Because required_elements
// is 2, an array holding fewer than two elements fails, and length_text words that failure.
constexpr RecordLayout<std::pair<Field, FieldValue>> kPairLayout{
    .expected = "a tuple of size 2",
    .length_text = "a tuple of size 2",
    .keys = kPairKeys,
    .required_keys = 0,
    .required_elements = 2,
    .object_shape = false,
    .read_field = read_pair_field,
};

constexpr std::array<std::string_view, 1> kDocumentKeys{"field_values"};

bool read_document_field(Reader& r, const Event& e, Document& out, size_t) {
    return read_value(r, e, out.field_values);
}

constexpr RecordLayout<Document> kDocumentLayout{
    .expected = "struct Document",
    .length_text = "struct Document with 1 element",
    .keys = kDocumentKeys,
    .required_keys = 0b1,
    .required_elements = 1,
    .object_shape = true,
    .read_field = read_document_field,
};

}  // namespace

bool JsonRead<SparseVector>::read(Reader& r, const Event& e, SparseVector& out) {
    return read_record(r, e, out, kSparseVectorLayout);
}

bool JsonRead<FieldValue>::read(Reader& r, const Event& e, FieldValue& out) {
    // A known name fails as InvalidType, worded as a unit variant found where a newtype variant
    // was expected, or a struct variant for "sparse_vector". An unknown name fails as
    // UnknownVariant inside variant_named.
    if (e.kind == EventKind::String) {
        // A bare variant name carries no payload, which every variant needs.
        const auto kind = variant_named<ValueKind>(r, e.text);
        if (!kind) return false;
        return r.fail(
            JsonErrorKind::InvalidType,
            invalid_type("unit variant", *kind == ValueKind::SparseVector ? "struct variant" : "newtype variant"));
    }
    // A number, array, boolean or null fails here. An object goes on to FieldValueFrame, which
    // fills out as its events arrive.
    if (e.kind != EventKind::StartObject) return r.fail(JsonErrorKind::ExpectedValue, "expected value");
    r.push(std::make_unique<FieldValueFrame>(out));
    return true;
}

bool JsonRead<std::pair<Field, FieldValue>>::read(Reader& r, const Event& e, std::pair<Field, FieldValue>& out) {
    return read_record(r, e, out, kPairLayout);
}

bool JsonRead<Document>::read(Reader& r, const Event& e, Document& out) {
    return read_record(r, e, out, kDocumentLayout);
}

}  // namespace json

Result<Document, JsonError> Document::from_json(std::span<const uint8_t> bytes) {
    return json::read_json<Document>(bytes);
}

}  // namespace quenda::dsl
