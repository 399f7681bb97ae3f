// Writes small but complete segments (".meta", ".terms", ".post", ".store")
// into a directory, so tests can open a real index from files.
//
// Every segment has one indexed text field, field 0 "body", and a stored u64
// field 1 "tag". Terms with at most three postings are stored inline; the
// others go to ".post" in blocks of 16 postings, so walks cross blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::testing {

// The schema the written segments assume.
extern const char* const kBodyTagSchema;

struct WrittenDoc {
    std::vector<std::string> body;  // the body's terms, in order, repeats counted
    uint64_t tag = 0;               // stored as field 1; lets a fetch tell documents apart
};

// Writes segment `id`'s four files into `dir`; document i gets local id i.
void write_segment(const std::string& dir, uint32_t id, const std::vector<WrittenDoc>& docs);

// The 32-digit lowercase hexadecimal name of segment `id`, as "segments.json" lists it.
std::string segment_name(uint32_t id);

}  // namespace quenda::testing
