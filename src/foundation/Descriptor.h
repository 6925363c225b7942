#pragma once

#include <cerrno>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace scrivlet {

// Points descriptors 0 to 2 at the null device (closes them without one), so
// a process that stays on holds no one's pipe or terminal open.
inline void standardStreamsToNull()
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (null >= 0) {
            ::dup2(null, standard);
        } else {
            ::close(standard);
        }
    }
    if (null > STDERR_FILENO) {
        ::close(null);
    }
}

// Owns one file descriptor and closes it on every path out of a scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }

    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Hands the descriptor over; this one no longer closes it.
    int release() { return std::exchange(fd_, -1); }

    void reset(int fd = -1)
    {
        if (fd_ >= 0 && fd_ != fd) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Closes now so a failure can be reported (errno tells which); Linux frees
    // the descriptor even when close reports EINTR, so that counts as closed.
    bool close()
    {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

} // namespace scrivlet
