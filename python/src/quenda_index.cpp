/*
 * Defines the read-only QuendaIndex class, whose instances wrap a shared engine index together
 * with a copy of its schema. Instances come only from the static open(), which converts its path,
 * opens the index inside the runtime and wraps the result through make_instance. Every method body
 * runs under guarded, so an escaped C++ exception becomes the fault exception; open, reload,
 * get_document and both searches also run their engine work under with_runtime.
 * create_quenda_index_type must run before open, because make_instance allocates through the type
 * it records.
 */
#include "quenda_index.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "directories/fs_directory.h"
#include "engine_runtime.h"
#include "errors.h"
#include "index/index.h"
#include "index/index_config.h"
#include "query/boolean.h"
#include "query/search.h"
#include "query/term.h"
#include "values.h"

namespace quenda::python {
namespace {

// The methods dereference both handles without a check, which holds because Python cannot
// instantiate the class directly and make_instance sets both handles before it returns the object.
struct QuendaIndexObject {
    PyObject_HEAD
        // The index and this object's own copy of its schema, both set by open().
        // Held through pointers: the interpreter allocates the object as raw
        // memory and runs no C++ constructor or destructor.
        std::shared_ptr<index::Index>* index;
    std::shared_ptr<const dsl::Schema>* schema;
};

// Set by create_quenda_index_type, which gives it a reference of its own; make_instance allocates
// from it.
PyTypeObject* quenda_index_type = nullptr;

QuendaIndexObject* as_index(PyObject* self) { return reinterpret_cast<QuendaIndexObject*>(self); }

// Deleting the handles drops this object's share of the index and of the schema copy. The type is
// released only after tp_free, because each instance of a heap type holds a reference to its type
// and the free slot is read from that type.
void quenda_index_dealloc(PyObject* self) {
    QuendaIndexObject* obj = as_index(self);
    delete obj->index;
    delete obj->schema;
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

PyObject* make_instance(std::shared_ptr<index::Index> idx) {
    // The handles come first: should making them throw, no object is left
    // half-built.
    auto schema =
        std::make_unique<std::shared_ptr<const dsl::Schema>>(std::make_shared<const dsl::Schema>(*idx->schema()));
    auto handle = std::make_unique<std::shared_ptr<index::Index>>(std::move(idx));
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(quenda_index_type, Py_tp_alloc));
    PyObject* self = alloc(quenda_index_type, 0);
    // On allocation failure the unique_ptrs free both handles and the allocator's error stays set.
    if (self == nullptr) return nullptr;
    QuendaIndexObject* obj = as_index(self);
    // Ownership moves into the object only after allocation has succeeded.
    obj->index = handle.release();
    obj->schema = schema.release();
    return self;
}

// A static method, so the first parameter is unused. The path is checked before with_runtime, so
// bad arguments fail without starting the runtime.
PyObject* index_open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // Declared static so the span inside the Signature points at storage that outlives every
        // call.
        static constexpr std::array<const char*, 1> names{"path"};
        static constexpr Signature signature{.method = "open", .names = names};
        std::array<PyObject*, 1> values{};
        if (!parse_arguments(signature, args, nargs, kwnames, values)) return nullptr;
        auto path = extract_str(values[0], "path");
        if (!path) return nullptr;
        return with_runtime([&]() -> PyObject* {
            auto opened = index::Index::open(std::make_shared<const FsDirectory>(std::move(*path)),
                                             index::IndexConfig::default_config());
            if (!opened) return raise_engine_error("Failed to open index: ", opened.error());
            return make_instance(std::move(opened).value());
        });
    });
}

// Reads the count directly, without entering the runtime.
PyObject* index_num_docs(PyObject* self, PyObject*) {
    return guarded([&] { return PyLong_FromUnsignedLong((*as_index(self)->index)->num_docs()); });
}

PyObject* index_num_segments(PyObject* self, PyObject*) {
    return guarded([&] { return PyLong_FromSize_t((*as_index(self)->index)->segment_readers().size()); });
}

PyObject* index_field_names(PyObject* self, PyObject*) {
    return guarded([&] { return field_names_to_py(**as_index(self)->schema); });
}

// Reloads the shared index in place; the object's schema copy is left as it was, so field lookups
// keep using it.
PyObject* index_reload(PyObject* self, PyObject*) {
    return guarded([&] {
        return with_runtime([&]() -> PyObject* {
            auto reloaded = (*as_index(self)->index)->reload();
            if (!reloaded) return raise_engine_error("Reload failed: ", reloaded.error());
            Py_RETURN_NONE;
        });
    });
}

PyObject* index_get_document(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array<const char*, 1> names{"doc_id"};
        static constexpr Signature signature{.method = "get_document", .names = names};
        std::array<PyObject*, 1> values{};
        if (!parse_arguments(signature, args, nargs, kwnames, values)) return nullptr;
        // The id is range-checked to 0..4294967295 before the runtime is entered.
        auto doc_id = extract_u32(values[0], "doc_id");
        if (!doc_id) return nullptr;
        return with_runtime([&]() -> PyObject* {
            auto found = (*as_index(self)->index)->doc(*doc_id);
            if (!found) return raise_engine_error("Failed to get document: ", found.error());
            // A lookup that succeeds but finds nothing returns None rather than raising.
            if (!*found) Py_RETURN_NONE;
            return document_to_py(**found, **as_index(self)->schema);
        });
    });
}

// Resolves a field name against the object's schema copy; ValueError when absent.
std::optional<dsl::Field> field_id(PyObject* self, const std::string& name) {
    // If the name cannot be made into a str, that error is left set in place of the ValueError,
    // and the empty result still makes the caller return null.
    auto field = (*as_index(self)->schema)->get_field(name);
    if (!field) {
        PyObject* text = str_from_utf8(name);
        if (text != nullptr) {
            PyErr_Format(PyExc_ValueError, "Field '%U' not found", text);
            Py_DECREF(text);
        }
    }
    return field;
}

// Used by both searches; the search and the conversion of its hits both run inside the runtime.
PyObject* run_search(PyObject* self, const query::Query& query, uint64_t limit) {
    return with_runtime([&]() -> PyObject* {
        auto hits = query::search_index(**as_index(self)->index, query, limit);
        if (!hits) return raise_engine_error("Search failed: ", hits.error());
        return hits_to_py(*hits);
    });
}

// What a limit of None stands for.
constexpr uint64_t kDefaultLimit = 10;

PyObject* index_search_term(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array<const char*, 3> names{"field", "term", "limit"};
        static constexpr Signature signature{.method = "search_term", .names = names};
        std::array<PyObject*, 3> values{};
        if (!parse_arguments(signature, args, nargs, kwnames, values)) return nullptr;
        auto field = extract_str(values[0], "field");
        if (!field) return nullptr;
        auto term = extract_str(values[1], "term");
        if (!term) return nullptr;
        auto limit = extract_limit(values[2], "limit", kDefaultLimit);
        if (!limit) return nullptr;
        // The field is resolved only after all three arguments have converted, so an invalid limit
        // is reported before an unknown field name.
        auto id = field_id(self, *field);
        if (!id) return nullptr;
        return run_search(self, query::TermQuery::text(*id, *term), *limit);
    });
}

PyObject* index_search_boolean(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array<const char*, 4> names{"must", "should", "must_not", "limit"};
        static constexpr Signature signature{.method = "search_boolean", .names = names};
        std::array<PyObject*, 4> values{};
        if (!parse_arguments(signature, args, nargs, kwnames, values)) return nullptr;
        auto must = extract_clauses(values[0], "must");
        if (!must) return nullptr;
        auto should = extract_clauses(values[1], "should");
        if (!should) return nullptr;
        auto must_not = extract_clauses(values[2], "must_not");
        if (!must_not) return nullptr;
        auto limit = extract_limit(values[3], "limit", kDefaultLimit);
        if (!limit) return nullptr;

        // The builder methods are rvalue-qualified: each call consumes the query and returns the
        // extended one, which is assigned back.
        query::BooleanQuery query;
        using Builder = query::BooleanQuery (query::BooleanQuery::*)(std::unique_ptr<query::Query>)&&;
        // A single loop covers the lists in must, should, must_not order, so the first unknown
        // field in that order is the one reported; for example, should=[("nope", "x")] raises
        // "Field 'nope' not found" when every must field is known.
        const std::pair<const std::vector<Clause>*, Builder> lists[] = {
            {&*must, &query::BooleanQuery::must},
            {&*should, &query::BooleanQuery::should},
            {&*must_not, &query::BooleanQuery::must_not},
        };
        for (const auto& [clauses, add] : lists) {
            for (const auto& [field, term] : *clauses) {
                auto id = field_id(self, field);
                if (!id) return nullptr;
                query = (std::move(query).*add)(std::make_unique<query::TermQuery>(query::TermQuery::text(*id, term)));
            }
        }
        return run_search(self, query, *limit);
    });
}

// A fast-call entry in the PyCFunction slot of a method definition; going
// through a plain function pointer keeps the cast free of type warnings.
template <class F>
PyCFunction fastcall(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Each docstring starts with a signature line followed by "--" and a blank line, the form from
// which the interpreter takes __text_signature__; the table ends with a null entry.
PyMethodDef methods[] = {
    {
        .ml_name = "open",
        .ml_meth = fastcall(index_open),
        .ml_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
        .ml_doc = "open(path)\n--\n\nOpen an existing index",
    },
    {
        .ml_name = "num_docs",
        .ml_meth = index_num_docs,
        .ml_flags = METH_NOARGS,
        .ml_doc = "num_docs($self)\n--\n\nGet the number of documents in the index",
    },
    {
        .ml_name = "num_segments",
        .ml_meth = index_num_segments,
        .ml_flags = METH_NOARGS,
        .ml_doc = "num_segments($self)\n--\n\nGet the number of segments",
    },
    {
        .ml_name = "field_names",
        .ml_meth = index_field_names,
        .ml_flags = METH_NOARGS,
        .ml_doc = "field_names($self)\n--\n\nGet field names",
    },
    {
        .ml_name = "get_document",
        .ml_meth = fastcall(index_get_document),
        .ml_flags = METH_FASTCALL | METH_KEYWORDS,
        .ml_doc = "get_document($self, doc_id)\n--\n\nGet a document by ID",
    },
    {
        .ml_name = "search_term",
        .ml_meth = fastcall(index_search_term),
        .ml_flags = METH_FASTCALL | METH_KEYWORDS,
        .ml_doc = "search_term($self, field, term, limit)\n--\n\nSearch the index with a term query",
    },
    {
        .ml_name = "search_boolean",
        .ml_meth = fastcall(index_search_boolean),
        .ml_flags = METH_FASTCALL | METH_KEYWORDS,
        .ml_doc = "search_boolean($self, must, should, must_not, limit)\n--\n\nSearch with a boolean query",
    },
    {
        .ml_name = "reload",
        .ml_meth = index_reload,
        .ml_flags = METH_NOARGS,
        .ml_doc = "reload($self)\n--\n\nReload the index to see new segments",
    },
    {.ml_name = nullptr, .ml_meth = nullptr, .ml_flags = 0, .ml_doc = nullptr},
};

// There is no Py_tp_new slot, and with Py_TPFLAGS_DISALLOW_INSTANTIATION a call to QuendaIndex()
// raises TypeError, which leaves open() as the only source of instances.
PyType_Slot slots[] = {
    {.slot = Py_tp_doc, .pfunc = const_cast<char*>("Python wrapper for Quenda Index (read-only)")},
    {.slot = Py_tp_dealloc, .pfunc = reinterpret_cast<void*>(quenda_index_dealloc)},
    {.slot = Py_tp_methods, .pfunc = methods},
    {.slot = 0, .pfunc = nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed.
PyType_Spec spec = {
    .name = "builtins.QuendaIndex",
    .basicsize = sizeof(QuendaIndexObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = slots,
};

}  // namespace

// On success the caller receives one reference and quenda_index_type keeps another, so the type
// outlives the module's hold on it; on failure this returns null with the interpreter's error set.
PyObject* create_quenda_index_type() {
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return nullptr;
    quenda_index_type = reinterpret_cast<PyTypeObject*>(type);
    Py_INCREF(type);  // quenda_index_type, which make_instance uses, holds a reference of its own
    return type;
}

}  // namespace quenda::python
