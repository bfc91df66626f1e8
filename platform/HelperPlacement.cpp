/*
 * Reads the allowed CPUs once, then resets the helper's mask only when the caller has changed
 * cores.
 */
#include "platform/HelperPlacement.h"

namespace divari {

HelperPlacement::HelperPlacement()
{
    CPU_ZERO(&allowed_);
    canMove_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0 && CPU_COUNT(&allowed_) > 1;
}

void HelperPlacement::keepOffCallersCpu(pthread_t helper)
{
    const int cpu = sched_getcpu();
    if (!canMove_ || cpu < 0 || cpu == keptOff_ || !CPU_ISSET(cpu, &allowed_))
        return;
    cpu_set_t others = allowed_;
    CPU_CLR(cpu, &others);
    // Remembered only on success, so a refused change is tried again on the next call.
    if (pthread_setaffinity_np(helper, sizeof others, &others) == 0)
        keptOff_ = cpu;
}

} // namespace divari
