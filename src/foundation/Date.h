#pragma once

#include <chrono>
#include <cmath>
#include <compare>

namespace scrivlet {

// A moment in wall-clock time, kept as seconds since 2001-01-01T00:00:00Z: the
// form the documents store, so a date read from a file is written back unchanged.
class Date {
public:
    // Seconds from 1970-01-01T00:00:00Z to the reference date.
    static constexpr double kReferenceSince1970 = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static constexpr Date fromSecondsSince1970(double seconds) { return Date(seconds - kReferenceSince1970); }
    static Date fromSystemTime(std::chrono::system_clock::time_point time)
    {
        const auto since1970 = std::chrono::duration<double>(time.time_since_epoch()).count();
        return fromSecondsSince1970(since1970);
    }

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double secondsSince1970() const { return seconds_ + kReferenceSince1970; }
    constexpr double secondsSince(Date earlier) const { return seconds_ - earlier.seconds_; }
    constexpr Date adding(double seconds) const { return Date(seconds_ + seconds); }
    bool isFinite() const { return std::isfinite(seconds_); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

} // namespace scrivlet
