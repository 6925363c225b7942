/*
 * Checks that a field read is recorded in the innermost live recording only, and that an outer one
 * carries on once the inner one or a pause ends.
 */
#include "foundation/Observed.h"

#include <QObject>

#include <gtest/gtest.h>

#include <set>

namespace scrivlet {
namespace {

using Read = ObservedReads::Read;

TEST(ObservedReads, RecordsTheFieldsReadWhileItIsTheCurrentRecording)
{
    QObject state;
    QObject other;
    ObservedReads::note(state, 1);  // no recording: nowhere
    std::set<Read> outer;
    {
        ObservedReads reads;
        ObservedReads::note(state, 2);
        // Noted twice, yet expected once, since the reads form a set.
        ObservedReads::note(state, 2);
        {
            // A recording made meanwhile records in its place until it goes.
            ObservedReads inner;
            ObservedReads::note(other, 3);
            EXPECT_EQ(inner.reads(), (std::set<Read>{{&other, 3}}));
        }
        {
            const ObservedReads::Pause elsewhere;
            // Dropped altogether: the paused recording must not list field 4 later.
            ObservedReads::note(other, 4);
        }
        ObservedReads::note(other, 5);
        outer = reads.reads();
    }
    EXPECT_EQ(outer, (std::set<Read>{{&state, 2}, {&other, 5}}));

    // Starts empty, with nothing left over from earlier recordings.
    ObservedReads after;
    ObservedReads::note(state, 6);
    EXPECT_EQ(after.reads(), (std::set<Read>{{&state, 6}}));
}

} // namespace
} // namespace scrivlet
