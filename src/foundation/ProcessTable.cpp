/*
 * Reads process facts from /proc as text and works with pidfds through system calls. Reading and
 * parsing are separate: the read functions fetch one file into a stack buffer and hand it to a
 * parser that needs only the text. The family functions work on a list taken beforehand by
 * allProcesses(), so several questions can be put to the same list. Whatever vanishes or cannot be
 * parsed is reported as absent or left out.
 */
#include "foundation/ProcessTable.h"

#include "foundation/Waiting.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scrivlet::processes {

namespace {

// The next field of `text` after `at`, separated by single spaces.
std::string_view nextField(std::string_view text, std::size_t& at)
{
    // Skips however many spaces stand here, as the padded columns of the limits file need. A
    // newline is never passed, so at the end of a line the field comes back empty.
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\n') {
        ++at;
    }
    return text.substr(start, at - start);
}

template <typename Number>
bool readNumber(std::string_view field, Number& value)
{
    // The whole field must be a number in range: "12" passes, "12a" and an empty field fail. A
    // failed call may still have written to `value` (12 for "12a"), so callers test the result
    // first.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

// The start of /proc/<pid>/<name>, as much as one read gives into `buffer`;
// absent when the process or the file is gone.
std::optional<std::string_view> readProcFile(pid_t pid, const char* name, char* buffer, std::size_t size)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    ssize_t got;
    do {
        // A signal can interrupt the read before it gives anything; that is no reason to report
        // the process as gone.
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    return std::string_view(buffer, static_cast<std::size_t>(got));
}

} // namespace

std::optional<ProcessStatus> parseStatus(pid_t pid, std::string_view text)
{
    // With "7 (a) b) S 1 7 ..." the search from the back finds the parenthesis before " S", so the
    // name "a) b" cannot shift the fields.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t at = nameEnd + 1;
    // Fields 3 (state) to 22 (start time).
    std::string_view fields[20];
    for (std::string_view& field : fields) {
        field = nextField(text, at);
        if (field.empty()) {
            return std::nullopt;
        }
    }
    ProcessStatus status{.pid = pid};
    // An index here is the field's number less 3: the parent is field 4, the group field 5 and the
    // start time field 22, at index 19.
    if (fields[0].size() != 1 || !readNumber(fields[1], status.parent) || !readNumber(fields[2], status.group) ||
        !readNumber(fields[19], status.startTime)) {
        return std::nullopt;
    }
    status.state = fields[0][0];
    return status;
}

std::optional<ProcessStatus> readStatus(pid_t pid)
{
    // The name is at most 15 bytes (64 for a kernel thread's): the fields
    // read here come well within the first kilobyte.
    char text[1024];
    const std::optional<std::string_view> read = readProcFile(pid, "stat", text, sizeof text);
    return read ? parseStatus(pid, *read) : std::nullopt;
}

std::vector<ProcessStatus> allProcesses()
{
    std::vector<ProcessStatus> all;
    if (DIR* proc = ::opendir("/proc")) {
        // Processes come and go during the walk, so the list is no snapshot of one moment; one
        // that ends before its status is read is left out. Entries with names that are not numbers
        // are no processes.
        while (const dirent* item = ::readdir(proc)) {
            const std::string_view name(item->d_name);
            pid_t pid = 0;
            if (readNumber(name, pid) && pid > 0) {
                if (const auto status = readStatus(pid)) {
                    all.push_back(*status);
                }
            }
        }
        ::closedir(proc);
    }
    return all;
}

std::vector<ProcessStatus> childrenOf(pid_t parent, const std::vector<ProcessStatus>& all)
{
    std::vector<ProcessStatus> children;
    for (const ProcessStatus& status : all) {
        if (status.parent == parent) {
            children.push_back(status);
        }
    }
    return children;
}

std::vector<ProcessStatus> descendantsOf(pid_t ancestor, const std::vector<ProcessStatus>& all)
{
    std::vector<ProcessStatus> below;
    std::vector<pid_t> parents{ancestor};
    // Breadth first: `parents` grows while it is walked, so it is indexed, as iterators would not
    // survive the push. If 1 has children 2 and 3, and 2 has child 4, the result is 2, 3, 4
    // without 1 itself.
    for (std::size_t next = 0; next < parents.size(); ++next) {
        for (const ProcessStatus& status : all) {
            if (status.parent == parents[next]) {
                below.push_back(status);
                parents.push_back(status.pid);
            }
        }
    }
    return below;
}

std::optional<std::uint64_t> parseLockLimit(std::string_view limitsText)
{
    // "Max file locks            SOFT                 HARD                 locks"
    constexpr std::string_view kName = "Max file locks";
    for (std::size_t line = 0; line < limitsText.size();) {
        // A last line without a newline ends at the end of the text; `line` then moves past the
        // size and the loop stops.
        const std::size_t end = std::min(limitsText.find('\n', line), limitsText.size());
        const std::string_view text = limitsText.substr(line, end - line);
        line = end + 1;
        // The space must follow, or a longer name with the same beginning would match.
        if (!text.starts_with(kName) || text.size() == kName.size() || text[kName.size()] != ' ') {
            continue;
        }
        std::size_t at = kName.size();
        // The first column is the soft limit, read only to step over it.
        nextField(text, at);
        const std::string_view hard = nextField(text, at);
        std::uint64_t value = 0;
        if (hard == "unlimited") {
            return kUnlimited;
        }
        if (readNumber(hard, value)) {
            return value;
        }
        // The right line with an unreadable limit ends the search.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> readLockLimit(pid_t pid)
{
    // Sixteen lines of 80 characters or so, whole in one read.
    char text[4096];
    const std::optional<std::string_view> read = readProcFile(pid, "limits", text, sizeof text);
    return read ? parseLockLimit(*read) : std::nullopt;
}

int openPidfd(pid_t pid)
{
    // The descriptor is tied to whichever process has the number now. A caller with a number read
    // earlier must check, once this is open, that it still means the same process.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal)
{
    // With no signal information given, the kernel fills it in as kill() would.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::set<pid_t> pinnedByOwnPidfds(int except)
{
    std::set<pid_t> pinned;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return pinned;
    }
    // The listing shows the descriptor it is read through as well; that one is skipped.
    const int listing = ::dirfd(descriptors);
    while (const dirent* item = ::readdir(descriptors)) {
        int fd = -1;
        if (!readNumber(std::string_view(item->d_name), fd) || fd == except || fd == listing) {
            continue;
        }
        char target[64];
        const ssize_t length = ::readlinkat(listing, item->d_name, target, sizeof target);
        // readlinkat adds no terminating NUL, so the length bounds the comparison. A target cut
        // off at 64 bytes is longer than the text sought and cannot equal it.
        if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != "anon_inode:[pidfd]") {
            continue;
        }
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
        const int info = ::open(path, O_RDONLY | O_CLOEXEC);
        if (info < 0) {
            continue;
        }
        char text[512];
        const ssize_t got = ::read(info, text, sizeof text);
        ::close(info);
        // "Pid:\t<number>" on a line of its own; -1 once the process is reaped.
        const std::string_view seen(text, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        // The leading newline ties the match to the start of a line; the six characters matched
        // are skipped to reach the number.
        const std::size_t at = seen.find("\nPid:\t");
        if (at == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = seen.substr(at + 6);
        pid_t pid = 0;
        // Takes the text up to the next newline, or all that is left. Only positive numbers name a
        // process, so -1 is dropped.
        if (readNumber(rest.substr(0, rest.find('\n')), pid) && pid > 0) {
            pinned.insert(pid);
        }
    }
    ::closedir(descriptors);
    return pinned;
}

bool exitsWithin(int pidfd, int milliseconds)
{
    pollfd exit{pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process exits, even before it is reaped. A timeout counts
    // as not exited.
    return pollFor(&exit, 1, std::chrono::milliseconds(milliseconds)) > 0;
}

} // namespace scrivlet::processes
