// The RTSP test server as a client sees it.
#include "TestServers.h"

#include <gtest/gtest.h>
