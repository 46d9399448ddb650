#pragma once

#include <string>

// The component model's base classes: a persistent object, and a component that knows its owner
// and its designing and destroying states. The owner holds what it owns by value or unique_ptr.
class TPersistent
{
public:
    virtual ~TPersistent() = default;
};

class TComponent : public TPersistent
{
public:
    explicit TComponent(TComponent* owner = nullptr) : m_owner(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return m_owner; }
    std::string Name;

    bool Designing() const { return m_designing; }
    bool Destroying() const { return m_destroying; }
    void SetDesigning(bool on) { m_designing = on; }

protected:
    // A derived destructor calls this first, so that its steps see the destroying state.
    void BeginDestroy() { m_destroying = true; }

private:
    TComponent* m_owner;
    bool m_designing = false;
    bool m_destroying = false;
};
