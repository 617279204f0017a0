#pragma once

#include <utility>

namespace ZendralAlgorithm {

// Member that makes a preset write its lifecycle lines once per logical preset, however
// containers shuffle it: a copy is a new preset, a move hands the preset over (the
// moved-from shell stays silent), and moving onto a live preset ends that one.
// Owner provides static logCreated() and logDestroyed(); declare this member last so the
// Destroy line comes before the owner's fields are freed.
template <class Owner>
class PresetLifecycle {
public:
    PresetLifecycle() { Owner::logCreated(); }
    PresetLifecycle(const PresetLifecycle&) { Owner::logCreated(); }
    PresetLifecycle(PresetLifecycle&& other) noexcept : m_live(std::exchange(other.m_live, false)) {}

    PresetLifecycle& operator=(const PresetLifecycle&)
    {
        if (!m_live) {
            Owner::logCreated();
            m_live = true;
        }
        return *this;
    }

    PresetLifecycle& operator=(PresetLifecycle&& other) noexcept
    {
        if (this != &other) {
            if (m_live)
                Owner::logDestroyed();
            m_live = std::exchange(other.m_live, false);
        }
        return *this;
    }

    ~PresetLifecycle()
    {
        if (m_live)
            Owner::logDestroyed();
    }

private:
    bool m_live = true;
};

}  // namespace ZendralAlgorithm
