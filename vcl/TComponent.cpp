// SPDX-License-Identifier: Apache-2.0
#include "TComponent.h"

#include <algorithm>
#include <stdexcept>

// Keeps the ownership tree: a component enters its owner's list when constructed and leaves it
// when destroyed. DestroyComponents depends on this, as its loop ends only because each deleted
// component removes itself.
TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) std::erase(owner_->components_, this);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) throw std::out_of_range("component index");
    return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
    // Searches direct components only, in creation order, so the oldest wins among equal names.
    const auto it =
        std::find_if(components_.begin(), components_.end(), [&](const TComponent* c) { return c->Name == name; });
    return it == components_.end() ? nullptr : *it;
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) delete components_.back();  // unlinks itself
}
