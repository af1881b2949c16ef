#pragma once

#include "discovery/device_state_record.h"
#include "platform/locked_map.h"

// Results of a search or probe: address (host order) to record, ascending by
// address, the first record stored for an address stays, one read cursor,
// its own lock. Operations: Clear, Insert, Count, Find, At, Next.
class DeviceStateMap : public CLockedMap<DeviceStateRecord> {};
