#pragma once
// The application tests' client interface: the whole-GUI rig's client with only its queues.

#include "../rig/test_client_interface.h"

namespace app_test {

using QueueOnlyClient = gui_rig::TestClientInterface;

} // namespace app_test
