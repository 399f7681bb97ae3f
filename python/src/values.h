// Conversion of engine results into Python objects.
#pragma once

#include <vector>

#include "dsl/document.h"
#include "dsl/schema.h"
#include "python_api.h"
#include "query/search.h"

namespace quenda::python {

// A new Python object for a stored field value (str, int, float, bytes, or a
// dict with "indices" and "values" for a sparse vector).
PyObject* field_value_to_py(const dsl::FieldValue& value);

// A dict from field name to value: fields in the order they first appear in
// the document, the last value of a repeated field winning; values of field
// ids outside the schema are passed over.
PyObject* document_to_py(const dsl::Document& document, const dsl::Schema& schema);

// A list of (int, float) tuples.
PyObject* hits_to_py(const std::vector<query::Hit>& hits);

}  // namespace quenda::python
