/*
 * Tests how the default search fields are chosen. A non-empty default_fields list in the schema is
 * used exactly as written. Otherwise the result is the ids of indexed Text fields in schema order.
 * A parameterised suite feeds DefaultFieldsCase rows to default_search_fields on schemas built in
 * memory. IndexOpen checks the same rule end to end by writing schema.json to a temporary
 * directory and opening an Index, and it also checks the default config values the index keeps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "directories/fs_directory.h"
#include "index/index.h"
#include "index/index_config.h"
#include "runtime/cpu_count.h"
#include "support/fixtures.h"

namespace quenda::index {
namespace {

using dsl::Field;
using dsl::FieldType;

// Every field is stored, so only name, type and the indexed flag vary between cases.
dsl::FieldEntry entry(std::string name, FieldType type, bool indexed) {
    dsl::FieldEntry e;
    e.name = std::move(name);
    e.field_type = type;
    e.indexed = indexed;
    e.stored = true;
    return e;
}

// title: text indexed, year: u64 indexed, body: text not indexed, tags: text indexed.
std::vector<dsl::FieldEntry> example_fields() {
    return {entry("title", FieldType::Text, true), entry("year", FieldType::U64, true),
            entry("body", FieldType::Text, false), entry("tags", FieldType::Text, true)};
}

// name labels the case in test output, through both PrintTo and the name generator passed to
// INSTANTIATE_TEST_SUITE_P.
struct DefaultFieldsCase {
    const char* name;
    std::vector<dsl::FieldEntry> fields;
    std::vector<Field> listed;  // the schema's own "default_fields"
    std::vector<Field> expected;
};

// Lets gtest print a failing parameter as its case name instead of a raw byte dump.
void PrintTo(const DefaultFieldsCase& c, std::ostream* os) { *os << c.name; }

class DefaultSearchFields : public ::testing::TestWithParam<DefaultFieldsCase> {};

TEST_P(DefaultSearchFields, Case) {
    dsl::Schema schema;
    schema.fields = GetParam().fields;
    schema.default_fields = GetParam().listed;
    EXPECT_EQ(default_search_fields(schema), GetParam().expected);
}

// With the example fields and no list, title (0) and tags (3) qualify: body is text but not
// indexed, and year is indexed but U64. In OnlyTextAmongIndexedTypes, the Text field sits at index
// 5, so the result is {5}.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultSearchFields,
    ::testing::Values(DefaultFieldsCase{"IndexedTextFieldsInSchemaOrder", example_fields(), {}, {0, 3}},
                      // A listed set is kept as written: repeats, order, ids beyond the fields.
                      DefaultFieldsCase{"ListedKeptAsIs", example_fields(), {7, 7}, {7, 7}},
                      DefaultFieldsCase{"ListedOrderKept", example_fields(), {2, 0}, {2, 0}},
                      DefaultFieldsCase{"ListedWithoutFields", {}, {1}, {1}}, DefaultFieldsCase{"NoFields", {}, {}, {}},
                      DefaultFieldsCase{"NoIndexedText",
                                        {entry("body", FieldType::Text, false), entry("year", FieldType::U64, true)},
                                        {},
                                        {}},
                      DefaultFieldsCase{"OnlyTextAmongIndexedTypes",
                                        {entry("u", FieldType::U64, true), entry("i", FieldType::I64, true),
                                         entry("f", FieldType::F64, true), entry("b", FieldType::Bytes, true),
                                         entry("v", FieldType::SparseVector, true), entry("t", FieldType::Text, true)},
                                        {},
                                        {5}}),
    [](const ::testing::TestParamInfo<DefaultFieldsCase>& param) { return std::string(param.param.name); });

// The fields of the example above as "schema.json", with `extra` members.
std::string example_schema(const std::string& extra) {
    // default_fields and query_routers are left out unless extra supplies them, so the empty extra
    // exercises their defaults.
    return R"({"fields":[)"
           R"({"name":"title","field_type":"text","indexed":true,"stored":true},)"
           R"({"name":"year","field_type":"u64","indexed":true,"stored":true},)"
           R"({"name":"body","field_type":"text","indexed":false,"stored":true},)"
           R"({"name":"tags","field_type":"text","indexed":true,"stored":true}],)"
           R"("name_to_field":{"title":0,"year":1,"body":2,"tags":3})" +
           extra + "}";
}

TEST(IndexOpen, WorksOutDefaultFieldsAndKeepsTheConfig) {
    struct Case {
        std::string extra;
        std::vector<Field> expected;
    };
    // An empty list falls back to the derived {0, 3}, just as an absent one does.
    const Case cases[] = {
        {"", {0, 3}},
        {R"(,"default_fields":[])", {0, 3}},
        {R"(,"default_fields":[7,7])", {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        quenda::testing::TempDir dir;
        dir.write("schema.json", example_schema(c.extra));
        // No segments.json is written, and the index still opens, with no segment readers and no
        // documents.
        auto opened = Index::open(std::make_shared<const FsDirectory>(dir.path()), IndexConfig::default_config());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        const Index& index = **opened;
        EXPECT_EQ(index.default_fields(), c.expected);
        // The default config keeps 256 cache blocks and one thread per available CPU.
        EXPECT_EQ(index.config().cache_blocks, 256u);
        EXPECT_EQ(index.config().num_threads, runtime::available_cpus());
        EXPECT_EQ(index.num_docs(), 0u);
        EXPECT_TRUE(index.segment_readers().empty());
    }
}

}  // namespace
}  // namespace quenda::index
