// The host's local date and time, as the emulated clocks capture it.
#pragma once

#include <cstdint>

struct hostTime {
    int year = 2000;     // full year
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int weekday = 0;     // 0..6, Sunday 0
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59: a leap second reads as 59
    int hundredths = 0;  // 0..99
};

// Read once per capture, so every field comes from the same instant.
hostTime currentHostTime();

// Replaces the host's clock by a source of nanoseconds since 1970-01-01 00:00 UTC, read as
// UTC (so the time does not depend on the host's time zone); nullptr restores the host's
// local time. Scripted runs use it to make the clocks follow emulated time.
void setHostTimeSource(int64_t (*epochNs)());

inline unsigned toBCD(int v) {
    return unsigned((v / 10) << 4 | (v % 10));
}
