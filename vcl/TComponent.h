// SPDX-License-Identifier: Apache-2.0
#pragma once
// A component owns the components created with it as their owner and
// destroys them with itself, last created first.

#include <vector>

#include "AnsiString.h"
#include "TObject.h"

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    // nullptr when no owned component has that name.
    TComponent* FindComponent(const AnsiString& name) const;

    AnsiString Name;

protected:
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};
