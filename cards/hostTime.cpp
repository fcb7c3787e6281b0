#include "cards/hostTime.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<int64_t (*)()> timeSource{nullptr};

}  // namespace

void setHostTimeSource(int64_t (*epochNs)()) {
    timeSource.store(epochNs, std::memory_order_relaxed);
}

hostTime currentHostTime() {
    timespec ts{};
    std::tm tm{};
    if (int64_t (*source)() = timeSource.load(std::memory_order_relaxed)) {
        const int64_t ns = source();
        ts.tv_sec = time_t(ns / 1'000'000'000);
        ts.tv_nsec = long(ns % 1'000'000'000);
        gmtime_r(&ts.tv_sec, &tm);
    } else {
        clock_gettime(CLOCK_REALTIME, &ts);
        localtime_r(&ts.tv_sec, &tm);
    }
    hostTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.weekday = tm.tm_wday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    t.hundredths = int(ts.tv_nsec / 10000000);
    return t;
}
