// Helpers for building byte fixtures and scratch directories in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directories/owned_bytes.h"

namespace quenda::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view contents) const;
    void write(std::string_view name, const Bytes& contents) const;
    void remove(std::string_view name) const;

private:
    std::string path_;
};

// Little-endian byte builder for fixtures: ByteBuilder().u32(7).bytes("ab").
class ByteBuilder {
public:
    ByteBuilder& u8(uint8_t v);
    ByteBuilder& u16(uint16_t v);
    ByteBuilder& u32(uint32_t v);
    ByteBuilder& u64(uint64_t v);
    ByteBuilder& vint(uint64_t v);
    ByteBuilder& bytes(std::string_view s);
    ByteBuilder& bytes(const Bytes& b);
    ByteBuilder& raw(std::initializer_list<uint8_t> b);

    const Bytes& build() const { return out_; }
    size_t size() const { return out_.size(); }

private:
    Bytes out_;
};

Bytes from_hex(std::string_view hex);  // "03 05 a5" -> {3, 5, 0xa5}

// Confines the calling thread to the first CPU it may run on, as `taskset`
// would a process; threads it starts afterwards inherit that. False when the
// mask cannot be read or set.
bool confine_to_one_cpu();

// Whether `holds` comes true within `give_up`, checking it every 100 µs: for
// states a test cannot wait on otherwise (a joined thread still counted by
// the kernel, a pool thread going to sleep). The limit guards against a hang
// only; a busy machine may take long to get there.
template <class Holds>
bool eventually(Holds holds, std::chrono::steady_clock::duration give_up = std::chrono::minutes(2)) {
    const auto deadline = std::chrono::steady_clock::now() + give_up;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace quenda::testing
