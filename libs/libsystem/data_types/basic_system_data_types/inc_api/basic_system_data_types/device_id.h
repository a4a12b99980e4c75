#pragma once
// The id of a device of the installation (the client's own endpoint among them).

#include <basic/type_promoter.h>
#include <types/compact_uuid.h>

namespace basic_system_data_types {

struct DeviceIdTag
{
};
using DeviceId = basic::TypePromoter<types::CompactUuid, DeviceIdTag>;

} // namespace basic_system_data_types
