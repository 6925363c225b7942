/*
 * Holds one program-wide flag, off at start and atomic so threads can share it.
 */
#include "components/Motion.h"

#include <atomic>

namespace scrivlet::Motion {

namespace {
std::atomic<bool> reduce{false};
}

bool reduceMotion()
{
    return reduce.load();
}

void setReduceMotion(bool on)
{
    reduce.store(on);
}

} // namespace scrivlet::Motion
