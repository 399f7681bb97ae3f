#include "directories/fs_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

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
    // Hands the descriptor over; it is no longer closed here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Index data lives in regular files only. A FIFO would stall its reader
// (and with it the interpreter), and a device may never end (/dev/zero) or
// act on being read, so anything else is refused by name. A directory keeps
// the system's own answer, "Is a directory".
IoResult<void> check_regular_file(const struct stat& st, std::string_view name) {
    const mode_t type = st.st_mode & S_IFMT;
    if (type == S_IFREG) return {};
    if (type == S_IFDIR) return err(IoError::from_os(EISDIR));
    const char* what = type == S_IFIFO    ? "a FIFO"
                       : type == S_IFCHR  ? "a character device"
                       : type == S_IFBLK  ? "a block device"
                       : type == S_IFSOCK ? "a socket"
                                          : "of an unknown type";
    std::string message = "\"";
    message.append(name).append("\" is ").append(what).append(", not a regular file");
    return err(IoError::owned(IoErrorKind::InvalidInput, std::move(message)));
}

// Opens without waiting and checks what was opened. O_NONBLOCK lets the open
// of a FIFO that has no writer return at once, to be refused; it is cleared
// again for a regular file, whose reads some file systems (FUSE) could
// otherwise answer with EAGAIN. O_NOCTTY keeps a terminal from becoming the
// process's controlling terminal before it is refused. `size` is the opened
// file's length.
IoResult<int> open_regular_file(const std::string& path, std::string_view name, uint64_t& size) {
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        const int code = errno;
        // A socket, or a device without a driver, cannot be opened at all;
        // name what it is rather than the bare error number.
        struct stat st;
        if (code == ENXIO && ::stat(path.c_str(), &st) == 0) QUENDA_TRY(check_regular_file(st, name));
        return err(IoError::from_os(code));
    }
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return err(IoError::from_os(errno));
    QUENDA_TRY(check_regular_file(st, name));
    if (::fcntl(fd, F_SETFL, 0) != 0) return err(IoError::from_os(errno));
    size = static_cast<uint64_t>(st.st_size);
    return owned.release();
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

// The whole file, or none when it holds more than `max_bytes`, of which no
// more are read.
IoResult<std::optional<Bytes>> read_whole_file(const std::string& path, std::string_view name, uint64_t max_bytes) {
    uint64_t size = 0;
    QUENDA_TRY_ASSIGN(int raw, open_regular_file(path, name, size));
    Fd fd(raw);
    if (size > max_bytes) return std::optional<Bytes>();
    // Read straight into the result: room for the size taken at the open,
    // and one byte more, so that the read finding the end needs no more room
    // unless the file grew. At the bound, a read of one byte tells the end
    // from growth past it.
    Bytes out;
    out.reserve(static_cast<size_t>(size == max_bytes ? size : size + 1));
    for (;;) {
        if (out.size() == max_bytes) {
            uint8_t probe;
            const ssize_t n = ::read(fd.get(), &probe, 1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(IoError::from_os(errno));
            }
            if (n == 0) return std::optional<Bytes>(std::move(out));
            return std::optional<Bytes>();
        }
        if (out.size() == out.capacity())
            out.reserve(out.capacity() + std::min<uint64_t>(64 * 1024, max_bytes - out.size()));
        const size_t filled = out.size();
        const size_t room = static_cast<size_t>(std::min<uint64_t>(out.capacity(), max_bytes)) - filled;
        out.resize(filled + room);
        ssize_t n = ::read(fd.get(), out.data() + filled, room);
        out.resize(filled + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_os(errno));
        }
        if (n == 0) return std::optional<Bytes>(std::move(out));
    }
}

// Opens the file, seeks to the range's start, allocates the buffer (when
// `out` is null: the one `buffer` then holds) or takes `out`, reads until it
// is full and closes the file. Each read checks the file it opened afresh:
// the name may have been given to a FIFO or a device since open_lazy looked
// at it.
IoResult<void> read_range(const std::string& path, std::string_view name, ByteRange range, std::span<uint8_t>* out,
                          Bytes& buffer) {
    uint64_t size = 0;
    QUENDA_TRY_ASSIGN(int raw, open_regular_file(path, name, size));
    Fd fd(raw);
    if (range.start > static_cast<uint64_t>(INT64_MAX)) return err(IoError::from_os(EINVAL));
    if (::lseek(fd.get(), static_cast<off_t>(range.start), SEEK_SET) < 0) return err(IoError::from_os(errno));
    std::span<uint8_t> into;
    if (out != nullptr) {
        into = *out;
    } else {
        buffer.resize(range.end - range.start);
        into = buffer;
    }
    return read_full(fd.get(), into.data(), into.size());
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
    QUENDA_TRY_ASSIGN(std::optional<OwnedFileSlice> whole, open_read_within(path, UINT64_MAX));
    if (!whole) return err(IoError::from_os(EFBIG));  // no file is longer than that
    return std::move(*whole);
}

IoResult<std::optional<OwnedFileSlice>> FsDirectory::open_read_within(std::string_view path, uint64_t max_bytes) const {
    QUENDA_TRY_ASSIGN(std::string resolved, checked_path(resolve(path)));
    QUENDA_TRY_ASSIGN(std::optional<Bytes> bytes,
                      runtime::spawn_blocking([&] { return read_whole_file(resolved, path, max_bytes); }));
    if (!bytes) return std::optional<OwnedFileSlice>();
    const uint64_t len = bytes->size();
    return std::optional<OwnedFileSlice>(OwnedFileSlice(OwnedBytes::from_vec(std::move(*bytes)), ByteRange{0, len}));
}

IoResult<LazyFileHandle> FsDirectory::open_lazy(std::string_view path) const {
    QUENDA_TRY_ASSIGN(std::string resolved, checked_path(resolve(path)));
    QUENDA_TRY_ASSIGN(uint64_t size, runtime::spawn_blocking([&]() -> IoResult<uint64_t> {
                          struct stat st;
                          if (::stat(resolved.c_str(), &st) != 0) return err(IoError::from_os(errno));
                          QUENDA_TRY(check_regular_file(st, path));
                          return static_cast<uint64_t>(st.st_size);
                      }));
    // Run by the handle on a blocking thread.
    auto read_fn = std::make_shared<const ReadFn>(
        [file = resolved, name = std::string(path)](ByteRange range) -> IoResult<OwnedBytes> {
            Bytes buffer;
            QUENDA_TRY(read_range(file, name, range, nullptr, buffer));
            return OwnedBytes::from_vec(std::move(buffer));
        });
    auto fill_fn = std::make_shared<const FillFn>(
        [file = std::move(resolved), name = std::string(path)](ByteRange range, std::span<uint8_t> out) {
            Bytes unused;
            return read_range(file, name, range, &out, unused);
        });
    return LazyFileHandle(std::move(read_fn), size, std::move(fill_fn));
}

}  // namespace quenda
