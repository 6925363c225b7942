#include "components/Motion.h"

#include <atomic>

namespace scrivlet::Motion {

namespace {
namespace SCRIVLET_FILE_LOCAL {
std::atomic<bool> reduce{false};
}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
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
