// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's event (box/control) as the panel's queued signals carry it.

#include "BoxEvent.h"

#include <QMetaType>

Q_DECLARE_METATYPE(qzbox::BoxEvent)
