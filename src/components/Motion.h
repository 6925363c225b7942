#pragma once

namespace scrivlet::Motion {

// The desktop's reduce-motion accessibility setting. Linux desktops offer no
// common one, so it reads off unless set here (tests and a future setting).
// Animated kit views read it when they are created and can be told later.
bool reduceMotion();
void setReduceMotion(bool on);

} // namespace scrivlet::Motion
