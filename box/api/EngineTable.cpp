// SPDX-License-Identifier: Apache-2.0
// The engine's one export: its entry points, for libReVavadUdo.so to call.
#include "EngineTable.h"

extern "C" __attribute__((visibility("default"))) const QzEngineTable* qzbox_engine_table(void) {
    static const QzEngineTable table = {
#define QZ_ENGINE_ROW(result, name, params, args) &name,
        QZ_ENGINE_ENTRY_POINTS(QZ_ENGINE_ROW)
#undef QZ_ENGINE_ROW
    };
    return &table;
}
