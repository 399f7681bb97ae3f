#include "directories/fs_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/runtime.h"

namespace quenda {
namespace {

// A path with an interior NUL cannot be handed to the operating system.
IoResult<std::string> checked_path(std::string path) {
    if (path.find('\0') != std::string::npos)
        return err(IoError::fixed(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
    return path;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

IoResult<int> open_for_reading(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return err(IoError::from_os(errno));
    }
}

// Reads until `buf` is full; a read that returns nothing first is "early eof".
IoResult<void> read_full(int fd, uint8_t* buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::read(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_os(errno));
        }
        if (n == 0) return err(IoError::fixed(IoErrorKind::UnexpectedEof, "early eof"));
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return {};
}

IoResult<Bytes> read_whole_file(const std::string& path) {
    QUENDA_TRY_ASSIGN(int raw, open_for_reading(path));
    Fd fd(raw);
    Bytes out;
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_os(errno));
        }
        if (n == 0) return out;
        out.insert(out.end(), chunk, chunk + n);
    }
}

IoResult<OwnedBytes> read_range(const std::string& path, ByteRange range) {
    QUENDA_TRY_ASSIGN(int raw, open_for_reading(path));
    Fd fd(raw);
    if (range.start > static_cast<uint64_t>(INT64_MAX)) return err(IoError::from_os(EINVAL));
    if (::lseek(fd.get(), static_cast<off_t>(range.start), SEEK_SET) < 0) return err(IoError::from_os(errno));
    Bytes buf(range.end - range.start);
    QUENDA_TRY(read_full(fd.get(), buf.data(), buf.size()));
    return OwnedBytes::from_vec(std::move(buf));
}

}  // namespace

std::string FsDirectory::resolve(std::string_view path) const {
    if (root_.empty()) return std::string(path);
    if (root_.back() == '/') return root_ + std::string(path);
    return root_ + "/" + std::string(path);
}

IoResult<bool> FsDirectory::exists(std::string_view path) const {
    auto resolved = checked_path(resolve(path));
    if (!resolved) return false;
    auto answer = runtime::spawn_blocking([&]() -> IoResult<bool> {
        struct stat st;
        return ::stat(resolved->c_str(), &st) == 0;
    });
    return answer ? *answer : false;
}

IoResult<OwnedFileSlice> FsDirectory::open_read(std::string_view path) const {
    QUENDA_TRY_ASSIGN(std::string resolved, checked_path(resolve(path)));
    QUENDA_TRY_ASSIGN(Bytes bytes, runtime::spawn_blocking([&] { return read_whole_file(resolved); }));
    uint64_t len = bytes.size();
    return OwnedFileSlice(OwnedBytes::from_vec(std::move(bytes)), ByteRange{0, len});
}

IoResult<LazyFileHandle> FsDirectory::open_lazy(std::string_view path) const {
    QUENDA_TRY_ASSIGN(std::string resolved, checked_path(resolve(path)));
    QUENDA_TRY_ASSIGN(uint64_t size, runtime::spawn_blocking([&]() -> IoResult<uint64_t> {
                          struct stat st;
                          if (::stat(resolved.c_str(), &st) != 0) return err(IoError::from_os(errno));
                          return static_cast<uint64_t>(st.st_size);
                      }));
    auto read_fn = std::make_shared<const ReadFn>([path = std::move(resolved)](ByteRange range) {
        return runtime::spawn_blocking([&] { return read_range(path, range); });
    });
    return LazyFileHandle(std::move(read_fn), size);
}

}  // namespace quenda
