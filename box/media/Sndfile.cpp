// SPDX-License-Identifier: Apache-2.0
#include "Sndfile.h"

#include "Log.h"

#include <dlfcn.h>

namespace qzbox::media {
namespace {

// Loads libsndfile and libsamplerate at run time and gives callers a table of function pointers
// for each. The public accessors run their loader once and keep its result; the loader opens the
// library and looks up each function with bind(), which is false for a missing name. A table is
// handed out only when complete, so a caller needs just one null check before using its pointers.
template <typename F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const Sndfile* load() {
    static Sndfile api{};
    // RTLD_NOW resolves the library's symbols at once, so an unresolved function fails here, where
    // it can be reported, and not in the middle of a file.
    void* library = ::dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror() may return null, which must not reach a %s.
        const char* why = ::dlerror();
        qzlog(QZLOG_WARN, "cannot read or write audio files: libsndfile does not load (%s)",
              why != nullptr ? why : "no reason given");
        return nullptr;
    }
    const bool all = bind(library, "sf_open_fd", api.openFd) && bind(library, "sf_open_virtual", api.openVirtual) &&
                     bind(library, "sf_close", api.close) && bind(library, "sf_seek", api.seek) &&
                     bind(library, "sf_readf_float", api.readfFloat) &&
                     bind(library, "sf_write_short", api.writeShort) && bind(library, "sf_error", api.error) &&
                     bind(library, "sf_command", api.command);
    if (!all) {
        qzlog(QZLOG_WARN, "cannot read or write audio files: this libsndfile lacks a function the box uses");
        return nullptr;
    }
    return &api;  // the library stays loaded for the process's life
}

const Samplerate* loadSamplerate() {
    static Samplerate api{};
    void* library = ::dlopen("libsamplerate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        qzlog(QZLOG_WARN, "cannot convert audio of other rates: libsamplerate does not load (%s)",
              why != nullptr ? why : "no reason given");
        return nullptr;
    }
    // The first missing name ends the chain and leaves later pointers null, so the table is
    // withheld.
    if (!bind(library, "src_new", api.create) || !bind(library, "src_delete", api.destroy) ||
        !bind(library, "src_process", api.process)) {
        qzlog(QZLOG_WARN, "cannot convert audio of other rates: this libsamplerate lacks a function the box uses");
        return nullptr;
    }
    return &api;
}

}  // namespace

const Sndfile* sndfile() {
    // The static's initialiser runs once, even when several threads arrive together. A null is
    // kept too: a failed load is not tried again.
    static const Sndfile* const api = load();
    return api;
}

const Samplerate* samplerate() {
    static const Samplerate* const api = loadSamplerate();
    return api;
}

}  // namespace qzbox::media
