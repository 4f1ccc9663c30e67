#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TimerResolution.h"

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h first: mmsystem.h needs its types.
#include <mmsystem.h>
#endif

namespace ifb {
namespace {

// 1, 2, ... ms until the first period that is not refused; never past 1000 ms.
TEST(TimerResolution, AsksFromTheFinestPeriodUpToTheFirstNotRefused) {
    const struct {
        quint32 firstGranted;  // 0: every period refused
        quint32 result;
        size_t asked;
    } cases[] = {{1, 1, 1}, {7, 7, 7}, {1000, 1000, 1000}, {0, 0, 1000}};
    for (const auto& c : cases) {
        std::vector<quint32> asked;
        const quint32 got = RequestFinestTimerResolution([&](quint32 periodMs) {
            asked.push_back(periodMs);
            return c.firstGranted == 0 || periodMs < c.firstGranted;
        });
        EXPECT_EQ(got, c.result) << c.firstGranted;
        ASSERT_EQ(asked.size(), c.asked) << c.firstGranted;
        for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i + 1);
    }
}

#ifdef Q_OS_WIN
// The system's own timer: the finest period it has is the one raised, and
// it is in force afterwards (ending it is accepted).
TEST(TimerResolution, RaisesTheSystemTimerToItsFinestPeriod) {
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    const quint32 period = RaiseSystemTimerResolution();
    EXPECT_EQ(period, std::max<quint32>(1, caps.wPeriodMin)) << caps.wPeriodMin << ".." << caps.wPeriodMax;
    ASSERT_GE(period, 1u);
    EXPECT_LE(period, kTimerResolutionMaxMs);
    EXPECT_EQ(timeEndPeriod(period), static_cast<MMRESULT>(TIMERR_NOERROR));
}
#endif

}  // namespace
}  // namespace ifb
