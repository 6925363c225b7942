#pragma once

#include <QString>

namespace scrivlet::bench {

// An agent's answer of exactly 131,072 bytes as the Compare board keeps it:
// lines of about 64 bytes that every agent wrote alike, but one line in ten
// that is this agent's own (numbered by `agent`).
inline QString compareAnswer(int agent)
{
    constexpr qsizetype kBytes = 131'072;
    QString answer;
    answer.reserve(kBytes);
    for (int line = 0; answer.size() < kBytes; ++line) {
        if (line % 10 == 3) {
            answer += QStringLiteral("Agent %1 adds its own remark %2 on the parser's error paths.\n")
                          .arg(agent)
                          .arg(line, 5, 10, QLatin1Char('0'));
        } else {
            answer += QStringLiteral("Line %1 of the review that every agent gave in the same words.\n")
                          .arg(line, 5, 10, QLatin1Char('0'));
        }
    }
    answer.truncate(kBytes);
    return answer;
}

} // namespace scrivlet::bench
