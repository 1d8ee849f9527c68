// A point in time after which a wait gives up; "never" for waits that belong to the user.
#ifndef QXUIAPI_DEADLINE_H
#define QXUIAPI_DEADLINE_H

#include <chrono>
#include <climits>

namespace qxui {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline After(std::chrono::milliseconds span) { return Deadline(Clock::now() + span, false); }
    static Deadline Never() { return Deadline(Clock::time_point{}, true); }

    bool Expired() const { return !never_ && Clock::now() >= at_; }

    // Timeout argument for poll(): -1 for never, else the milliseconds left (>= 0).
    int PollTimeout() const {
        if (never_) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        if (left <= 0) return 0;
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

private:
    Deadline(Clock::time_point at, bool never) : at_(at), never_(never) {}
    Clock::time_point at_;
    bool never_;
};

}  // namespace qxui

#endif
