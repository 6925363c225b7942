/*
 * Gives the launcher tests readable output for attestations, a TextEdit identity and control that
 * the policy permits, a gate for work on other threads, and a way to wait for coroutine tasks.
 * Tests take a copy of the good values and spoil a part of it.
 */
#pragma once

#include "services/launcher/LauncherTextEditPolicy.h"
#include "support/EventLoop.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <mutex>
#include <ostream>

namespace scrivlet {

// The last branch stands for the one alternative left over, so an alternative added to the variant
// needs a branch of its own or it would print as busy.
inline void PrintTo(const LauncherTextEditPolicy::Attestation& attestation, std::ostream* os)
{
    using A = LauncherTextEditPolicy::Attestation;
    std::visit(
        [os]<typename T>(const T& value) {
            if constexpr (std::is_same_v<T, A::Verified>) {
                *os << "verified(" << value.proof.processID << ")";
            } else if constexpr (std::is_same_v<T, A::Unavailable>) {
                *os << "unavailable(" << value.status << ")";
            } else if constexpr (std::is_same_v<T, A::Rejected>) {
                *os << "rejected(" << value.status << ")";
            } else if constexpr (std::is_same_v<T, A::TimedOut>) {
                *os << "timedOut";
            } else {
                *os << "busy";
            }
        },
        attestation.value);
}

namespace test {

inline constexpr std::int32_t kTextEditPID = 4242;
inline const Date kTextEditLaunch{700'000'000.0};

// The proof of the one accepted TextEdit release.
inline LauncherTextEditPolicy::IdentityProof textEditProof()
{
    // Filled by position: if two fields of one type changed places in IdentityProof, this would
    // still compile, with the wrong values.
    return {kTextEditPID,
            kTextEditLaunch,
            QStringLiteral("/System/Applications/TextEdit.app"),
            QStringLiteral("/System/Applications/TextEdit.app/Contents/MacOS/TextEdit"),
            QStringLiteral("com.apple.TextEdit"),
            QStringLiteral("com.apple.TextEdit"),
            QStringLiteral("1.20"),
            QStringLiteral("409"),
            true,
            true,
            QByteArrayLiteral("\x01\x02\x03")};
}

// A plain text area in a scroll area of a standard main window.
inline LauncherTextEditPolicy::ControlProfile textAreaProfile()
{
    return {QStringLiteral("AXTextArea"),
            QString(),
            true,
            true,
            {{QStringLiteral("AXScrollArea"), QString()}},
            {QStringLiteral("AXWindow"), QStringLiteral("AXStandardWindow")},
            true,
            false};
}

// Holds work on another thread until the test lets it go; nothing sleeps.
class Gate {
public:
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            // Changed under the mutex, so a thread in pass() can't miss it between testing held_
            // and going to sleep.
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a test can see through entered() that the worker has arrived
        // while it is still held.
        ++entered_;
        released_.wait(lock, [this] { return !held_; });
    }
    int entered() const
    {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int entered_ = 0;
};

// Runs the event loop until the task is done and gives its value.
template <typename T>
T settle(QCoro::Task<T>& task)
{
    // If the loop gives up, the test is marked failed and goes on with a default value instead of
    // waiting for an unfinished task. T therefore needs a default constructor.
    EXPECT_TRUE(runEventLoopUntil([&] { return task.isReady(); }));
    return task.isReady() ? QCoro::waitFor(task) : T{};
}

} // namespace test
} // namespace scrivlet
