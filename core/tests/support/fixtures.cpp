/*
 * Support code for tests: a temporary directory removed with its contents when the TempDir is
 * destroyed, a ByteBuilder that appends little-endian integers, varints and raw bytes, a hex
 * parser, and a helper that pins the calling thread to one CPU.
 */
#include "support/fixtures.h"

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quenda::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenda-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the directory, so tmpl holds the final path
    // only once it succeeds.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view contents) const {
    // trunc replaces any earlier contents of the file.
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void TempDir::write(std::string_view name, const Bytes& contents) const {
    write(name, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

void TempDir::remove(std::string_view name) const { std::filesystem::remove(file(name)); }

ByteBuilder& ByteBuilder::u8(uint8_t v) {
    out_.push_back(v);
    return *this;
}
ByteBuilder& ByteBuilder::u16(uint16_t v) {
    // Low byte first: u16 0x0102 writes 02 01.
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
ByteBuilder& ByteBuilder::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
ByteBuilder& ByteBuilder::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
ByteBuilder& ByteBuilder::vint(uint64_t v) {
    // Seven bits per byte, lowest first, with the high bit set on all but the last: 300 writes AC
    // 02, and 2^64 − 1 takes ten bytes.
    while (v >= 0x80) {
        out_.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
    return *this;
}
ByteBuilder& ByteBuilder::bytes(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
}
ByteBuilder& ByteBuilder::bytes(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}
ByteBuilder& ByteBuilder::raw(std::initializer_list<uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

Bytes from_hex(std::string_view hex) {
    Bytes out;
    int nibble = -1;
    // Characters other than hex digits, such as spaces, are skipped, so "FF 02" and "ff02" give
    // the same bytes; a trailing lone digit is dropped.
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0)
            nibble = v;
        else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

bool confine_to_one_cpu() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // pid 0 refers to the calling thread.
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return false;
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    return sched_setaffinity(0, sizeof mask, &mask) == 0;
}

}  // namespace quenda::testing
