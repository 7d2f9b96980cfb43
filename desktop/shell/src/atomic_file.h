#pragma once
// POSIX file I/O for a file that is replaced whole: reads at an offset, a replacement
// that readers see either before or after but never in part, and the sweep of the
// temporary files that replacements killed midway leave behind.

#include "result.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace zub {

// The system's text for an errno value.
Error os_error(int code);

// Owns a file descriptor; closes it at the end unless close() did.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

    // Closing can report a write the system had deferred, so its result counts.
    Status close()
    {
        int const fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return os_error(errno);
        return Done {};
    }

private:
    int m_fd;
};

// Up to length bytes from offset; fewer where the file ends sooner.
Expected<std::string> read_file_part(int fd, size_t offset, size_t length);

// Readers, including another running copy of the program, see either the previous file
// or the new one whole, never a part: the pieces, one after another, go to a temporary
// file beside the target ("<target>.<pid>-<n>.tmp") that replaces it once it is on disk.
Status replace_file(std::filesystem::path const& target, std::span<std::string_view const> pieces);

// True while a process of that id exists.
bool process_is_running(int pid);

// Removes the temporary files beside the target that replacements by processes now gone
// left when they were killed mid-write. Returns how many.
size_t remove_leftover_temporaries(std::filesystem::path const& target, bool (*is_running)(int pid));

}
