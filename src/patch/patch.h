// The patch layer's public face: format, digests, application, creation
// and the random self-test.
#pragma once

#include "applypatch.h"
#include "createpatch.h"
#include "digest.h"
#include "patchformat.h"
#include "selftest.h"
