#ifndef VELUMO_PIPELINE_FILEDESCRIPTOR_H
#define VELUMO_PIPELINE_FILEDESCRIPTOR_H

#include <cerrno>
#include <utility>

#include <unistd.h>

// Owns one open file descriptor (a file or a folder) and closes it when it
// goes, unless close() did so first. Any thread; one owner at a time.
class fileDescriptor
{
public:
    fileDescriptor() = default;
    explicit fileDescriptor(int fd) : fd(fd) {}
    ~fileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    fileDescriptor(fileDescriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    fileDescriptor &operator=(fileDescriptor &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    fileDescriptor(const fileDescriptor &) = delete;
    fileDescriptor &operator=(const fileDescriptor &) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Closes now, so that a failing close (a full disk on some file systems)
    // is seen: 0, or the close's errno.
    int close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd = -1;
};

#endif
