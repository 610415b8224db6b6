// RTP media without a socket: the far end's packets judged, held and
// played; the line's audio and keys packetised.

#include "RtpStream.h"

#include <gtest/gtest.h>
