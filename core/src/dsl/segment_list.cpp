/*
 * Parses the bytes as a JSON array of strings through the shared JSON reader.
 */
#include "dsl/segment_list.h"

#include "dsl/json_containers.h"

namespace quenda::dsl {

Result<std::vector<std::string>, JsonError> read_segment_list(std::span<const uint8_t> bytes) {
    return json::read_json<std::vector<std::string>>(bytes);
}

}  // namespace quenda::dsl
