// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A click, a tick or a paint; Sender is the component it happened to.
using TNotifyEvent = std::function<void(TObject* Sender)>;
