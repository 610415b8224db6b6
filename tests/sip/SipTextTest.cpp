// SIP text read from outside: identities, INFO bodies, URIs, addresses and
// the password file's content.

#include "SipText.h"

#include <gtest/gtest.h>
