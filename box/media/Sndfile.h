// SPDX-License-Identifier: Apache-2.0
#pragma once
// libsndfile, loaded the first time a file needs it. It brings FLAC, Vorbis,
// Opus and MPEG codecs with it: loading them costs a process a few
// milliseconds and a megabyte or two, which the conversion of the box's own
// recordings (decoded here, without libsndfile) should not pay. libsamplerate
// likewise, the first time a file's rate is not the box's.

#include <samplerate.h>
#include <sndfile.h>

namespace qzbox::media {

struct Sndfile {
    decltype(&::sf_open_fd) openFd;
    decltype(&::sf_open_virtual) openVirtual;
    decltype(&::sf_close) close;
    decltype(&::sf_seek) seek;
    decltype(&::sf_readf_float) readfFloat;
    decltype(&::sf_write_short) writeShort;
    decltype(&::sf_error) error;
    decltype(&::sf_command) command;
};

// The library's functions; null when it cannot be loaded (logged once).
// Thread-safe.
const Sndfile* sndfile();

struct Samplerate {
    decltype(&::src_new) create;
    decltype(&::src_delete) destroy;
    decltype(&::src_process) process;
};

// The same for libsamplerate.
const Samplerate* samplerate();

}  // namespace qzbox::media
