// RetirementRing: keeps the last 100 removed records alive; a record is released only when
// its slot is reused 100 removals later. Not thread-safe: its owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace QVN {

template <class T, std::size_t N = 100>
class RetirementRing {
public:
    // Stores the record and returns the one it displaced (for the owner to release).
    std::shared_ptr<T> retire(std::shared_ptr<T> record) {
        std::shared_ptr<T> displaced = std::move(slots_[next_]);
        slots_[next_] = std::move(record);
        next_ = (next_ + 1) % N;
        return displaced;
    }
    void clear() {
        for (auto& s : slots_) s.reset();
    }

private:
    std::array<std::shared_ptr<T>, N> slots_;
    std::size_t next_ = 0;
};

}  // namespace QVN
