// Conversion of engine results into Python objects. Each function returns a
// new reference, or null with an exception set.
#pragma once

#include <string_view>
#include <vector>

#include "dsl/document.h"
#include "dsl/schema.h"
#include "python_api.h"
#include "query/collector.h"

namespace quenda::python {

// The one way engine text becomes a str: field names, text values and error
// messages. Whatever the engine read from the index came through the JSON
// reader, which refuses invalid UTF-8 and unpaired surrogates, so names and
// values decode exactly. Only text from the system can be otherwise (an error
// description in a locale whose encoding is not UTF-8); its undecodable bytes
// become U+FFFD, so the error is still raised as itself.
PyObject* str_from_utf8(std::string_view text);

// A stored field value as str, int, float, bytes, or a dict with "indices"
// and "values" for a sparse vector.
PyObject* field_value_to_py(const dsl::FieldValue& value);

// A dict from field name to value: fields in the order they first appear in
// the document, the last value of a repeated field winning; values of field
// ids outside the schema are passed over.
PyObject* document_to_py(const dsl::Document& document, const dsl::Schema& schema);

// The schema's field names, in schema order.
PyObject* field_names_to_py(const dsl::Schema& schema);

// (doc id, score) tuples, in the order given.
PyObject* hits_to_py(const std::vector<query::ScoredDoc>& hits);

}  // namespace quenda::python
