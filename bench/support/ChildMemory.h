#pragma once

// What a benchmark's fresh child process reads of its own memory: the
// programs that measure a read's peak run it in a child of their own, so
// what the parent built before does not count.
#include <QByteArray>
#include <QFile>
#include <QList>

namespace scrivlet::bench {

// A figure of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 when unreadable.
inline long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Resets the peak (VmHWM) to the resident memory of now; false when the
// kernel refuses.
inline bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace scrivlet::bench
