// AtExit.h - runs a clean-up when the scope that made it ends (the inner
// digests and operations a mechanism body starts for itself).
#ifndef P11_AT_EXIT_H
#define P11_AT_EXIT_H

namespace p11 {

template <class F>
class AtExit {
public:
    explicit AtExit(F f) : m_f(f) {}
    ~AtExit() { m_f(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F m_f;
};

}  // namespace p11

#endif  // P11_AT_EXIT_H
