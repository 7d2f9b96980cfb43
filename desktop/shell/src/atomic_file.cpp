#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zub {

Error os_error(int code)
{
    return Error { std::system_category().message(code) };
}

namespace {

// One read at offset; 0 at the end of the file.
Expected<size_t> read_at(int fd, char* into, size_t length, size_t offset)
{
    while (true) {
        ssize_t const read = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (read >= 0)
            return static_cast<size_t>(read);
        if (errno != EINTR)
            return os_error(errno);
    }
}

}

Expected<std::string> read_file_part(int fd, size_t offset, size_t length)
{
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
        auto const read = read_at(fd, bytes.data() + done, length - done, offset + done);
        if (!read)
            return Error { read.error() };
        if (*read == 0)
            break;
        done += *read;
    }
    bytes.resize(done);
    return bytes;
}

namespace {

Status write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (written == 0)
            return os_error(EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return Done {};
}

Status flush_to_disk(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return os_error(errno);
    }
    return Done {};
}

// A fresh file beside the target, created with the ordinary permissions a
// new state file gets. The process id keeps two running copies apart; the
// counter steps over names left by a copy that was killed mid-save.
struct TemporaryFile {
    std::filesystem::path path;
    int fd;
};

Expected<TemporaryFile> create_temporary_beside(std::filesystem::path const& target)
{
    static std::atomic<unsigned> counter = 0;
    for (int attempt = 0;; ++attempt) {
        auto path = target;
        path += '.';
        path += std::to_string(::getpid());
        path += '-';
        path += std::to_string(counter++);
        path += ".tmp";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return TemporaryFile { path, fd };
        if (errno != EEXIST || attempt == 100)
            return os_error(errno);
    }
}

}

// Readers, including another running copy of the program, see either the
// previous file or the new one whole, never a part: the text goes to a
// temporary file that replaces the target only once it is on disk.
Status replace_file(std::filesystem::path const& target, std::span<std::string_view const> pieces)
{
    auto temporary = create_temporary_beside(target);
    if (!temporary)
        return Error { temporary.error() };
    FileDescriptor file(temporary->fd);

    Status status = Done {};
    for (auto const piece : pieces) {
        if (status)
            status = write_all(file.get(), piece);
    }
    if (status)
        status = flush_to_disk(file.get());
    if (status)
        status = file.close();
    if (status && ::rename(temporary->path.c_str(), target.c_str()) != 0)
        status = os_error(errno);
    if (!status) {
        ::unlink(temporary->path.c_str());
        return status;
    }

    // The record is in place already; flushing the folder makes the rename
    // itself survive a power cut. Where a file system cannot, the next save
    // tries again, so a failure here is not the save's.
    FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        static_cast<void>(flush_to_disk(folder.get()));
    return Done {};
}

bool process_is_running(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

size_t remove_leftover_temporaries(std::filesystem::path const& target, bool (*is_running)(int pid))
{
    auto const prefix = target.filename().string() + ".";
    constexpr std::string_view suffix = ".tmp";
    std::error_code error;
    size_t removed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        auto const name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        // "<pid>-<n>" between the two, digits only.
        std::string_view const middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        auto const dash = middle.find('-');
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()
            || middle.find_first_not_of("0123456789-") != std::string_view::npos || middle.find('-', dash + 1) != std::string_view::npos)
            continue;
        int pid = 0;
        auto const [end, parsed] = std::from_chars(middle.data(), middle.data() + dash, pid);
        if (parsed != std::errc {} || end != middle.data() + dash || is_running(pid))
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

}
