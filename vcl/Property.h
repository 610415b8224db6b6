// SPDX-License-Identifier: Apache-2.0
#pragma once
// A property in the platform's manner: reads and assignments go through the
// owner's getter and setter, so `Timer1->Enabled = true` acts on the timer.

#include <stdexcept>

template <class Owner, class T>
class Property final {
public:
    using Getter = T (Owner::*)() const;
    using Setter = void (Owner::*)(const T&);

    Property(Owner* owner, Getter get, Setter set) : owner_(owner), get_(get), set_(set) {}
    Property(const Property&) = delete;

    operator T() const { return (owner_->*get_)(); }
    T operator()() const { return (owner_->*get_)(); }

    Property& operator=(const T& value) {
        if (!set_) throw std::logic_error("read-only property");
        (owner_->*set_)(value);
        return *this;
    }
    Property& operator=(const Property& other) { return *this = other(); }

private:
    Owner* owner_;
    Getter get_;
    Setter set_;
};
